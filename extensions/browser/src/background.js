import { startReporter } from './reporter.js';

startReporter(/** @type {any} */ (globalThis).browser ?? /** @type {any} */ (globalThis).chrome);
