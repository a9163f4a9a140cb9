// Identifiers the bundler replaces with the backend's build settings; left alone in node.
declare const SUPABASE_URL: string | undefined;
declare const SUPABASE_PUBLISHABLE_KEY: string | undefined;

// The QR encoder ships no types; only the canvas drawing is used.
declare module 'qrcode' {
  const QRCode: {
    toCanvas(
      canvas: HTMLCanvasElement,
      text: string,
      options: object,
      callback: (error: Error | null | undefined) => void,
    ): void;
  };
  export default QRCode;
}
