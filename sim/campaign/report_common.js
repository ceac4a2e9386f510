// Shared by the campaign's and the sweep's report pages (put in at build
// time by embed.cmake): elements made with their text, never with markup.
function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (cls) e.className = cls;
  return e;
}
function table(head, rows) {
  const t = el("table");
  const h = el("tr");
  head.forEach((x) => h.appendChild(el("th", x)));
  t.appendChild(h);
  rows.forEach((r) => t.appendChild(r));
  return t;
}
