// Draws the pairing link as a QR code onto a canvas. Level M, no quiet zone (the white frame
// around the canvas is the quiet zone), black on white; the encoder picks the smallest version,
// the modes and the mask itself.
//
// The canvas is laid out at 148 CSS pixels but holds one pixel per device pixel, and every
// pixel is wholly one module: scaled up by the screen, a 148-pixel picture would get grey
// module edges that a phone camera reads worse.
import QRCode from 'qrcode';

export const qrSizePx = 148;
export const qrLinkPrefix = 'korvane://settings/computer?code=';

/** @type {WeakMap<HTMLCanvasElement, string>} the text each canvas shows */
const drawnText = new WeakMap();

/**
 * The text the phone reads: the link prefix and the raw code, without the display hyphen.
 * @param {string} code
 * @returns {string}
 */
export function pairingLink(code) {
  return qrLinkPrefix + code;
}

/**
 * How many device pixels wide the canvas holds for a device pixel ratio.
 * @param {number} ratio the window's devicePixelRatio; anything unusable counts as 1
 * @returns {number}
 */
export function qrBackingPx(ratio) {
  const usable = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  return Math.max(qrSizePx, Math.round(qrSizePx * usable));
}

/**
 * Dark (1) or light (0) for each pixel of a square picture `px` wide: pixel x falls in module
 * floor(x × size / px), so no pixel is shared by two modules.
 * @param {{size: number, get: (row: number, col: number) => number|boolean}} modules
 * @param {number} px
 * @returns {Uint8Array} row by row
 */
export function modulePixels(modules, px) {
  const { size } = modules;
  const moduleOf = Array.from({ length: px }, (_, i) => Math.floor((i * size) / px));
  const out = new Uint8Array(px * px);
  for (let y = 0; y < px; y += 1) {
    for (let x = 0; x < px; x += 1) out[y * px + x] = modules.get(moduleOf[y], moduleOf[x]) ? 1 : 0;
  }
  return out;
}

/**
 * Draws the text's QR code over the whole canvas unless the canvas already shows it. A canvas
 * that cannot be drawn (no 2D context, a text the encoder refuses) stays blank; the failure
 * goes to the console only.
 * @param {HTMLCanvasElement} canvas
 * @param {string} text
 */
export function drawQr(canvas, text) {
  if (drawnText.get(canvas) === text) return;
  try {
    const context = canvas.getContext('2d');
    if (!context) throw new Error('no 2D context');
    const { modules } = QRCode.create(text, { errorCorrectionLevel: 'M' });
    const px = canvas.width;
    const dark = modulePixels(modules, px);
    const image = context.createImageData(px, px);
    for (let i = 0; i < dark.length; i += 1) {
      const value = dark[i] ? 0 : 255;
      image.data.set([value, value, value, 255], i * 4);
    }
    context.putImageData(image, 0, 0);
    drawnText.set(canvas, text);
  } catch (error) {
    console.error('qr code', error);
  }
}
