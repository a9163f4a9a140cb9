// The document's entry: draws the first screen once the page has loaded.
import { renderLinkScreen } from './screens.js';

const root = document.getElementById('app');
if (root) renderLinkScreen(root, null, null, () => {});
