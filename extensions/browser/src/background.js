// bridge-name.js is written by the build, from the file the companion's manifests are made from.
import { BRIDGE_NAME } from './bridge-name.js';
import { startReporter } from './reporter.js';

startReporter(
  /** @type {any} */ (globalThis).browser ?? /** @type {any} */ (globalThis).chrome,
  BRIDGE_NAME,
);
