// Drawing shared by the live page and the run report: the display's page,
// the strip chart (tank volume and effective level above, the actuators and
// the key below, their time axes zoomed together). Everything that comes from
// the run is put into the page as text (textContent), never as markup.
"use strict";

const Dosing = (() => {
  const ACTUATORS = ["pump", "coarse", "fine", "blowout", "lamp", "key"];

  function el(tag, className, parent) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (parent) parent.appendChild(node);
    return node;
  }

  // Draws `page` ({components: [...]}) of a screen {w, h} into `root`, scaled to
  // `width` pixels; `onTouch(name)` is called for a click on a button. The
  // components are made once per page and then only updated, so a click that
  // a person has begun is not lost to a redraw.
  function drawDisplay(root, page, screen, width, onTouch) {
    const scale = width / screen.w;
    const layout = JSON.stringify([page.page, width, page.components.map((c) => [c.name, c.kind, c.x, c.y, c.w, c.h])]);
    if (root.dataset.layout !== layout) {
      root.replaceChildren();
      root.dataset.layout = layout;
      root.classList.add("display");
      root.style.width = `${screen.w * scale}px`;
      root.style.height = `${screen.h * scale}px`;
      root.dataset.page = String(page.page);
      for (const c of page.components) {
        const node = el(c.kind === "button" ? "button" : "div", `component ${c.kind}`, root);
        node.dataset.name = c.name;
        node.title = c.name;
        Object.assign(node.style, {
          left: `${c.x * scale}px`, top: `${c.y * scale}px`, width: `${c.w * scale}px`, height: `${c.h * scale}px`,
        });
        if (c.kind === "bar") el("div", "fill", node);
        if (c.kind === "indicator") el("span", "lamp", node);
        el("span", c.kind === "bar" || c.kind === "indicator" ? "caption" : "txt", node);
        if (c.kind === "button" && onTouch) node.addEventListener("click", () => onTouch(c.name));
        if (c.kind === "button" && !onTouch) node.disabled = true;
      }
    }
    page.components.forEach((c, i) => {
      const node = root.children[i];
      node.dataset.val = String(c.val);
      if (c.kind === "bar") {
        node.querySelector(".fill").style.width = `${Math.max(0, Math.min(100, c.val))}%`;
        node.querySelector(".caption").textContent = `${c.val} %`;
      } else if (c.kind === "indicator") {
        node.classList.toggle("on", c.val > 0);
        node.querySelector(".caption").textContent = c.label || c.name;
      } else {
        node.querySelector(".txt").textContent = c.txt;
      }
    });
  }

  // Columns for uPlot from points [t_s, litres, effective, pump, coarse, fine, blowout, lamp, key].
  function columns(points) {
    const cols = Array.from({ length: 9 }, () => []);
    for (const p of points) for (let i = 0; i < 9; i++) cols[i].push(p[i]);
    const level = [cols[0], cols[1], cols[2]];
    // Each actuator on its own band: n + 0.7 when on, n when off.
    const acts = [cols[0]];
    ACTUATORS.forEach((_, i) => {
      const band = ACTUATORS.length - 1 - i;
      acts.push(cols[3 + i].map((v) => band + (v ? 0.7 : 0)));
    });
    return { level, acts };
  }

  function makeChart(root, width) {
    root.replaceChildren();
    const step = uPlot.paths.stepped({ align: 1 });
    // Zooming one chart zooms the other.
    let top = null, bottom = null, syncing = false;
    function follow(u, key) {
      if (key !== "x" || syncing || !top || !bottom) return;
      syncing = true;
      (u === top ? bottom : top).setScale("x", { min: u.scales.x.min, max: u.scales.x.max });
      syncing = false;
    }
    const colours = ["#d62728", "#1f77b4", "#2ca02c", "#9467bd", "#ff7f0e", "#7f7f7f"];
    top = new uPlot({
      width, height: 220,
      scales: { x: { time: false }, l: { auto: true }, lvl: { auto: true } },
      axes: [{ label: "s" }, { scale: "l", label: "litres" }, { scale: "lvl", side: 1, label: "level", grid: { show: false } }],
      series: [
        { label: "t (s)" },
        { label: "tank (l)", scale: "l", stroke: "#1f77b4", width: 2 },
        { label: "effective level", scale: "lvl", stroke: "#2ca02c", paths: step },
      ],
      cursor: { sync: { key: "dosing" } },
      hooks: { setScale: [(u, key) => follow(u, key)] },
    }, [[], [], []], el("div", "chart-top", root));
    bottom = new uPlot({
      width, height: 150,
      scales: { x: { time: false }, a: { range: [-0.2, ACTUATORS.length] } },
      axes: [{ label: "s" }, {
        scale: "a", splits: () => ACTUATORS.map((_, i) => ACTUATORS.length - 1 - i + 0.35),
        values: (_, splits) => splits.map((s) => ACTUATORS[ACTUATORS.length - 1 - Math.floor(s)]),
      }],
      series: [{ label: "t (s)" }, ...ACTUATORS.map((name, i) => ({
        label: name, scale: "a", stroke: colours[i], paths: step, value: (_, v) => (v == null ? "" : v % 1 > 0.5 ? "on" : "off"),
      }))],
      cursor: { sync: { key: "dosing" } },
      hooks: { setScale: [(u, key) => follow(u, key)] },
    }, [[], ...ACTUATORS.map(() => [])], el("div", "chart-bottom", root));
    const chart = {
      top, bottom, count: 0,
      setPoints(points) {
        const { level, acts } = columns(points);
        chart.count = points.length;
        top.setData(level);
        bottom.setData(acts);
      },
    };
    return chart;
  }

  function seconds(us) { return (us / 1e6).toFixed(3); }

  return { el, drawDisplay, makeChart, seconds, ACTUATORS };
})();
