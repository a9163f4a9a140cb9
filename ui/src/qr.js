// Draws the pairing link as a QR code onto a canvas. Level M, no quiet zone (the white frame
// around the canvas is the quiet zone), black on white; the encoder picks the smallest version,
// the modes and the mask itself.
import QRCode from 'qrcode';

export const qrSizePx = 148;
export const qrLinkPrefix = 'korvane://settings/computer?code=';

/**
 * The text the phone reads: the link prefix and the raw code, without the display hyphen.
 * @param {string} code
 * @returns {string}
 */
export function pairingLink(code) {
  return qrLinkPrefix + code;
}

/**
 * Starts drawing and does not wait for it. A canvas that cannot be drawn (no 2D context, a text
 * the encoder refuses) stays blank; the failure goes to the console only.
 * @param {HTMLCanvasElement} canvas
 * @param {string} text
 */
export function drawQr(canvas, text) {
  const options = {
    errorCorrectionLevel: 'M',
    margin: 0,
    width: qrSizePx,
    color: { dark: '#000000ff', light: '#ffffffff' },
  };
  try {
    QRCode.toCanvas(canvas, text, options, (error) => {
      if (error) console.error('qr code', error);
    });
  } catch (error) {
    console.error('qr code', error);
  }
}
