// The web view floor's page, so the benchmark can run the companion's shell around it and tell
// the shell's own cost from the UI document's.
let n = 0;
function el(t, c, ...k) {
  const e = document.createElement(t);
  if (c) e.className = c;
  for (const x of k) e.append(x);
  return e;
}
function render() {
  n++;
  const kids = [];
  for (let i = 0; i < 8; i++) {
    kids.push(
      el(
        'section',
        'card',
        el('strong', '', 'Card ' + i),
        el('p', 'muted', 'Tick ' + n),
        el('div', 'bar', el('span', 'work'), el('span', 'idle')),
      ),
    );
  }
  document.getElementById('app').replaceChildren(...kids);
  setTimeout(render, 1000);
}
render();
