// Drawing shared by the live page and the run report: the display's page and
// the strip chart, drawn as a logic analyser shows a run: the litres (tank
// and effective level on one axis), the after-run offset, and lanes for every
// plant line and for the serial lines with each decoded command and frame as a
// label on the time axis; zoom, pan and two cursors shared by all of them.
// Everything that comes from the run is put into the page as text
// (textContent, or drawn on a canvas), never as markup.
"use strict";

const Dosing = (() => {
  const ACTUATORS = ["pump", "coarse", "fine", "blowout", "lamp", "key"];
  // The plant lines drawn as lanes, top to bottom, with their pins.
  const LINE_LANES = [
    ["pump", "PB6"], ["coarse", "PB7"], ["fine", "PC13"], ["blowout", "PC2"], ["lamp", "PC1"], ["key", "PB13"],
    ["level0", "PC6"], ["level1", "PC10"], ["level2", "PA11"], ["level3", "PA12"], ["level4", "PB15"],
    ["level5", "PB12"], ["level6", "PB14"],
  ];
  // The serial lanes: the display's and the console's lines, as the chip sees them.
  const SERIAL_LANES = [
    ["display tx", "PB10"], ["display rx", "PB11"], ["console tx", "PA2"], ["console rx", "PA3"],
  ];
  const CONSOLE_BAUD = 4800;
  const TOUCH_US = 100000;  // a click on the display lasts 100 ms
  const LANE_PX = 22;

  function el(tag, className, parent) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (parent) parent.appendChild(node);
    return node;
  }

  function seconds(us) { return (us / 1e6).toFixed(3); }

  // The components being touched at `t_us`, by the action records in
  // `records` ("touch NAME" a click of TOUCH_US, "touch NAME press|release").
  function touchedAt(records, tUs) {
    const held = new Set();
    for (const r of records) {
      if (r.t_us > tUs) break;
      if (r.kind !== "action") continue;
      const m = /^touch (\S+)(?: (press|release))?$/.exec(r.text);
      if (!m) continue;
      if (m[2] === "release") held.delete(m[1]);
      else if (m[2] === "press" || tUs < r.t_us + TOUCH_US) held.add(m[1]);
      else held.delete(m[1]);
    }
    return held;
  }

  // Draws `page` ({components: [...]}) of a screen {w, h} into `root`, scaled to
  // `width` pixels; `onTouch(name)` is called for a click on a button;
  // `touched` (a Set of names) marks the components a touch holds now. The
  // components are made once per page and then only updated, so a click that
  // a person has begun is not lost to a redraw.
  function drawDisplay(root, page, screen, width, onTouch, touched) {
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
      node.classList.toggle("touched", !!touched && touched.has(c.name));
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

  // ---- decoding -----------------------------------------------------------
  const RETURN_CODES = {
    0x00: "invalid instruction", 0x01: "ok", 0x02: "invalid component", 0x03: "invalid page",
    0x1a: "invalid variable", 0x1b: "invalid operation", 0x1c: "assignment failed", 0x24: "overflow",
  };
  // A frame the display sent (lower-case hex bytes), as a protocol decoder names it.
  function decodeFrame(hex) {
    const b = hex.split(" ").filter((x) => x).map((x) => parseInt(x, 16));
    const end = b.length >= 3 && b.slice(-3).every((x) => x === 0xff);
    const body = end ? b.slice(0, -3) : b;
    if (!end) return `bytes ${hex}`;
    if (body.length === 3 && body.every((x) => x === 0)) return "start-up";
    if (body.length === 1 && body[0] === 0x88) return "ready";
    if (body.length === 1 && body[0] in RETURN_CODES) return RETURN_CODES[body[0]];
    if (body[0] === 0x65 && body.length === 4) return `touch ${body[1]}.${body[2]} ${body[3] ? "press" : "release"}`;
    if (body[0] === 0x66 && body.length === 2) return `page ${body[1]}`;
    if (body[0] === 0x70) return `"${String.fromCharCode(...body.slice(1))}"`;
    if (body[0] === 0x71 && body.length === 5) return `= ${(body[1] | (body[2] << 8) | (body[3] << 16) | (body[4] << 24))}`;
    return hex;
  }

  // The lanes of a run, built record by record (trace records in time order).
  class Lanes {
    constructor() {
      this.t = [];                                   // seconds, one per change of a plant line
      this.values = LINE_LANES.map(() => []);        // each line's level at t
      this.now = LINE_LANES.map(() => 0);
      this.serial = SERIAL_LANES.map(() => []);      // [{t, end, label}] in seconds
      this.count = 0;                                // records taken
    }
    add(r) {
      this.count++;
      const t = r.t_us / 1e6;
      if (r.kind === "pin") {
        const lane = LINE_LANES.findIndex(([name]) => name === r.name);
        if (lane < 0) return;
        this.now[lane] = r.value;
        if (this.t.length && this.t[this.t.length - 1] === t) {
          this.values[lane][this.t.length - 1] = r.value;
        } else {
          this.t.push(t);
          this.now.forEach((v, i) => this.values[i].push(v));
        }
      } else if (r.kind === "cmd") {
        this.serial[0].push({ t, end: r.end_us / 1e6, label: r.text });
      } else if (r.kind === "frame") {
        this.serial[1].push({ t, end: r.end_us / 1e6, label: decodeFrame(r.hex) });
      } else if (r.kind === "inject") {
        this.serial[1].push({ t, end: r.end_us / 1e6, label: `${r.fault} ${r.hex}`, fault: true });
      } else if (r.kind === "console") {
        this.serial[2].push({ t, end: r.end_us / 1e6, label: JSON.stringify(r.text).slice(1, -1) });
      } else if (r.kind === "action" && r.line === 0 && r.text.startsWith("console receive ")) {
        const text = r.text.slice("console receive ".length);
        this.serial[3].push({ t, end: t + (Math.max(1, text.length - 2) * 10) / CONSOLE_BAUD, label: text.slice(1, -1) });
      }
    }
    // Takes the records not taken yet of `records`, whose first is the
    // `first`th of the run (those before it are gone unseen).
    addAll(records, first = 0) {
      this.count = Math.max(this.count, first);
      while (this.count < first + records.length) this.add(records[this.count - first]);
    }
    // Forgets what lies before `t` seconds: the lines start there at their
    // level then, the serial lanes with the bytes still on their way.
    trim(t) {
      let i = 0;
      while (i < this.t.length && this.t[i] <= t) i++;
      if (i > 0) {
        this.t.splice(0, i - 1);
        this.values.forEach((v) => v.splice(0, i - 1));
        this.t[0] = t;
      }
      for (const lane of this.serial) {
        let k = 0;
        while (k < lane.length && lane[k].end < t) k++;
        lane.splice(0, k);
      }
    }
    // uPlot's columns for the line lanes, drawn up to `end` seconds.
    columns(end) {
      const n = LINE_LANES.length + SERIAL_LANES.length;
      const t = this.t.slice();
      const cols = this.values.map((v) => v.slice());
      if (t.length && end > t[t.length - 1]) { t.push(end); cols.forEach((c, i) => c.push(this.now[i])); }
      return [t, ...cols.map((c, i) => c.map((v) => n - 1 - i + 0.2 + 0.6 * v))];
    }
  }

  // Columns for the litres chart and the after-run offset from points
  // [t_s, litres, effective, pump, coarse, fine, blowout, lamp, key]; the
  // reading the effective level counts from is the whole litres, as the
  // level lines show them (at most 127).
  // The last point is drawn on to `end` seconds.
  function columns(points, end) {
    const t = [], litres = [], effective = [], offset = [];
    const add = (time, p) => {
      t.push(time); litres.push(p[1]); effective.push(p[2]);
      offset.push(Math.max(0, p[2] - Math.min(127, Math.floor(p[1] + 1e-6))));
    };
    for (const p of points) add(p[0], p);
    if (points.length && end > t[t.length - 1]) add(end, points[points.length - 1]);
    return { level: [t, litres, effective], offset: [t, offset] };
  }

  // ---- the chart ----------------------------------------------------------
  // `options.live`: a follow mode (a rolling window) and a time that grows;
  // `options.onCursor(name, t)`: a cursor ("a" or "b") was put at t seconds.
  function makeChart(root, options = {}) {
    root.replaceChildren();
    root.classList.add("analyser");
    const bar = el("div", "chart-bar", root);
    const button = (text, title, onClick) => {
      const b = el("button", "", bar); b.type = "button"; b.textContent = text; b.title = title;
      b.addEventListener("click", onClick); return b;
    };
    const lanes = new Lanes();
    const view = { min: 0, max: 1 };
    const chart = {
      lanes, view, end: 0, follow: !!options.live, window: 30, cursors: { a: null, b: null }, labels: [],
      plots: [],
    };
    button("−", "zoom out", () => zoom(2));
    button("+", "zoom in", () => zoom(0.5));
    button("◀", "pan left", () => pan(-0.25));
    button("▶", "pan right", () => pan(0.25));
    button("all", "the whole run (double-click)", () => showAll());
    let followBox = null, windowBox = null;
    if (options.live) {
      const label = el("label", "follow", bar);
      followBox = el("input", "", label); followBox.type = "checkbox"; followBox.checked = true; followBox.id = "follow";
      label.append(" follow, last ");
      windowBox = el("input", "", label); windowBox.type = "number"; windowBox.min = "1"; windowBox.value = "30";
      windowBox.id = "follow-window";
      label.append(" s");
      followBox.addEventListener("change", () => { chart.follow = followBox.checked; refit(); });
      windowBox.addEventListener("change", () => {
        const w = Number(windowBox.value);
        if (w > 0) chart.window = w;
        refit();
      });
    }
    const readout = el("span", "cursor-readout", bar);
    readout.id = "cursor-readout";
    el("span", "hint", bar).textContent = "drag: zoom · wheel: zoom, shift+wheel: pan · click: cursor A, shift+click: cursor B";

    function setView(min, max, byPerson) {
      if (!(max > min)) return;
      view.min = min; view.max = max;
      if (byPerson && chart.follow) { chart.follow = false; if (followBox) followBox.checked = false; }
      for (const u of chart.plots) u.setScale("x", { min, max });
    }
    function fullRange() { return [0, Math.max(chart.end, 1)]; }
    function refit() {
      if (chart.follow) {
        const max = Math.max(chart.end, chart.window);
        setView(max - chart.window, max, false);
      } else if (!chart.zoomed) {
        setView(...fullRange(), false);
      } else {
        setView(view.min, view.max, false);
      }
    }
    function showAll() { chart.zoomed = false; if (followBox) { chart.follow = false; followBox.checked = false; } refit(); }
    function zoom(factor, at) {
      const centre = at ?? (view.min + view.max) / 2;
      const min = centre - (centre - view.min) * factor, max = centre + (view.max - centre) * factor;
      chart.zoomed = true;
      setView(Math.max(min, -1), max, true);
    }
    function pan(part) {
      const shift = (view.max - view.min) * part;
      chart.zoomed = true;
      setView(view.min + shift, view.max + shift, true);
    }

    function drawCursors(u) {
      const ctx = u.ctx;
      ctx.save();
      for (const [name, colour] of [["a", "#e0007a"], ["b", "#0070e0"]]) {
        const t = chart.cursors[name];
        if (t == null || t < view.min || t > view.max) continue;
        const x = Math.round(u.valToPos(t, "x", true));
        ctx.strokeStyle = colour; ctx.lineWidth = 2 * devicePixelRatio; ctx.setLineDash([]);
        ctx.beginPath(); ctx.moveTo(x, u.bbox.top); ctx.lineTo(x, u.bbox.top + u.bbox.height); ctx.stroke();
        ctx.fillStyle = colour; ctx.font = `bold ${11 * devicePixelRatio}px sans-serif`;
        ctx.fillText(name.toUpperCase(), x + 3 * devicePixelRatio, u.bbox.top + 11 * devicePixelRatio);
      }
      ctx.restore();
    }
    function showReadout() {
      const { a, b } = chart.cursors;
      const f = (t) => (t == null ? "—" : `${t.toFixed(6)} s`);
      readout.textContent = `A ${f(a)} · B ${f(b)} · Δt ${a != null && b != null ? `${(b - a).toFixed(6)} s` : "—"}`;
    }
    function setCursor(name, t) {
      chart.cursors[name] = t;
      showReadout();
      for (const u of chart.plots) u.redraw(false, false);
      options.onCursor?.(name, t);
    }
    chart.setCursor = setCursor;

    // The serial lanes, boxes from first start bit to last stop bit with
    // their decoded text where it fits.
    function drawSerial(u) {
      const ctx = u.ctx, dpr = devicePixelRatio;
      const n = LINE_LANES.length + SERIAL_LANES.length;
      const laneH = u.bbox.height / n;
      const left = u.bbox.left, right = u.bbox.left + u.bbox.width;
      chart.labels = [];
      ctx.save();
      ctx.beginPath(); ctx.rect(left, u.bbox.top, u.bbox.width, u.bbox.height); ctx.clip();
      ctx.strokeStyle = "#dde"; ctx.lineWidth = dpr;  // lane boundaries
      for (let i = 1; i < n; i++) {
        const y = Math.round(u.bbox.top + i * laneH) + 0.5;
        ctx.beginPath(); ctx.moveTo(left, y); ctx.lineTo(right, y); ctx.stroke();
      }
      ctx.font = `${11 * dpr}px monospace`;
      ctx.textBaseline = "middle";
      ctx.textAlign = "left";  // uPlot leaves it as its axes last set it
      SERIAL_LANES.forEach((_, i) => {
        const y0 = u.bbox.top + (LINE_LANES.length + i) * laneH + laneH * 0.12, h = laneH * 0.76, mid = y0 + h / 2;
        ctx.strokeStyle = "#999"; ctx.lineWidth = dpr;
        ctx.beginPath(); ctx.moveTo(left, mid); ctx.lineTo(right, mid); ctx.stroke();  // idle
        let lastLabelEnd = -Infinity;
        for (const item of chart.lanes.serial[i]) {
          if (item.end < view.min || item.t > view.max) continue;
          const x0 = u.valToPos(item.t, "x", true), x1 = Math.max(u.valToPos(item.end, "x", true), x0 + 2 * dpr);
          ctx.fillStyle = item.fault ? "#f6c8c8" : i % 2 ? "#d8ecd0" : "#d3e2f5";
          ctx.strokeStyle = item.fault ? "#b33" : i % 2 ? "#3a7a2a" : "#2a5a9a";
          ctx.beginPath();
          const e = Math.min(4 * dpr, (x1 - x0) / 2);
          ctx.moveTo(x0, mid); ctx.lineTo(x0 + e, y0); ctx.lineTo(x1 - e, y0); ctx.lineTo(x1, mid);
          ctx.lineTo(x1 - e, y0 + h); ctx.lineTo(x0 + e, y0 + h); ctx.closePath();
          ctx.fill(); ctx.stroke();
          const start = Math.max(x0, left) + 4 * dpr;
          const room = Math.min(x1, right) - start - 4 * dpr;  // what shows of the box
          if (room < 14 * dpr || start < lastLabelEnd) continue;
          let text = item.label;
          if (ctx.measureText(text).width > room) {
            while (text.length > 1 && ctx.measureText(`${text}…`).width > room) text = text.slice(0, -1);
            text += "…";
          }
          ctx.fillStyle = "#111";
          ctx.fillText(text, start, mid);
          lastLabelEnd = start + ctx.measureText(text).width;
          chart.labels.push({ lane: SERIAL_LANES[i][0], text, t: item.t });
        }
      });
      ctx.restore();
    }

    const width = () => Math.max(300, root.clientWidth - 4);
    const xAxis = { label: "s", size: 36 };
    const laneAxisSize = 110;
    function plot(opts, data) {
      const over = [];
      const u = new uPlot({
        width: width(), ...opts,
        scales: { x: { time: false, auto: false, range: (_, min, max) => [min, max] }, ...opts.scales },
        cursor: { sync: { key: "dosing" }, y: false, drag: { x: true, y: false, setScale: false }, bind: { dblclick: () => null }, points: { show: false } },
        legend: { show: opts.legend !== false },
        padding: opts.padding ?? [8, 24, 0, 0],
        hooks: {
          // A drag over the chart zooms every chart to the span dragged over.
          setSelect: [(uu) => {
            if (uu.select.width < 3) return;
            const min = uu.posToVal(uu.select.left, "x"), max = uu.posToVal(uu.select.left + uu.select.width, "x");
            uu.setSelect({ left: 0, width: 0, top: 0, height: 0 }, false);
            chart.zoomed = true;
            setView(min, max, true);
          }],
          draw: [...(opts.draw || []), drawCursors],
        },
      }, data, el("div", opts.className, root));
      let downX = null;
      u.over.addEventListener("mousedown", (e) => { downX = e.clientX; });
      u.over.addEventListener("click", (e) => {
        if (downX == null || Math.abs(e.clientX - downX) > 3) return;
        const t = u.posToVal(e.offsetX, "x");
        setCursor(e.shiftKey ? "b" : "a", t);
      });
      u.over.addEventListener("dblclick", () => showAll());
      u.over.addEventListener("wheel", (e) => {
        e.preventDefault();
        if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) pan(Math.sign(e.deltaX || e.deltaY) * 0.1);
        else zoom(e.deltaY > 0 ? 1.25 : 0.8, u.posToVal(e.offsetX, "x"));
      }, { passive: false });
      chart.plots.push(u);
      over.push(u.over);
      return u;
    }

    const step = uPlot.paths.stepped({ align: 1 });
    chart.top = plot({
      className: "chart-top", height: 220,
      scales: { l: { auto: true, range: (_, min, max) => [0, Math.max(10, max * 1.05)] } },
      axes: [xAxis, { scale: "l", label: "litres", size: laneAxisSize - 30 }],
      series: [
        { label: "t (s)", value: (_, v) => (v == null ? "" : v.toFixed(3)) },
        { label: "tank (l)", scale: "l", stroke: "#1f77b4", width: 2, points: { show: false } },
        { label: "effective level (l)", scale: "l", stroke: "#2ca02c", width: 2, dash: [6, 3], paths: step, points: { show: false } },
      ],
    }, [[], [], []]);
    // The offset in whole litres; room below for the label of its zero.
    chart.offset = plot({
      className: "chart-offset", height: 90, padding: [8, 24, 8, 0],
      scales: { o: { auto: true, range: (_, min, max) => [-0.2, Math.max(5, max + 1)] } },
      axes: [{ ...xAxis, show: false, size: 0 }, {
        scale: "o", label: "offset", size: laneAxisSize - 30, ticks: { show: false }, incrs: [1, 2, 5, 10, 20, 50, 100],
      }],
      series: [
        { label: "t (s)", value: (_, v) => (v == null ? "" : v.toFixed(3)) },
        { label: "after-run offset (l)", scale: "o", stroke: "#ff7f0e", width: 2, paths: step, points: { show: false } },
      ],
    }, [[], []]);
    const n = LINE_LANES.length + SERIAL_LANES.length;
    const colours = ["#d62728", "#1f77b4", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", ...Array(7).fill("#555")];
    chart.bottom = plot({
      className: "chart-lanes", height: n * LANE_PX + 40, legend: false,
      scales: { a: { auto: false, range: [0, n] } },
      axes: [xAxis, {
        scale: "a", size: laneAxisSize, gap: 4, grid: { show: false }, ticks: { show: false },
        font: "12px sans-serif",
        splits: () => Array.from({ length: n }, (_, i) => n - 1 - i + 0.5),
        values: (_, splits) => splits.map((s) => {
          const i = n - 1 - Math.floor(s);
          const [name, pin] = i < LINE_LANES.length ? LINE_LANES[i] : SERIAL_LANES[i - LINE_LANES.length];
          return `${name} ${pin}`;
        }),
      }],
      series: [{ label: "t (s)" }, ...LINE_LANES.map(([name], i) => ({
        label: name, scale: "a", stroke: colours[i], width: 1.5, paths: step, points: { show: false },
      }))],
      draw: [drawSerial],
    }, [[], ...LINE_LANES.map(() => [])]);

    // Follows the width of the page.
    new ResizeObserver(() => {
      const w = width();
      for (const u of chart.plots) if (u.width !== w) u.setSize({ width: w, height: u.height });
    }).observe(root);

    // `data`: {points, records, first, end_s}: the run's so far, or the last
    // of it: `records[0]` is the `first`th record of the run (0 when
    // omitted); records are taken from where the last call stopped, and the
    // lanes start at the first record given.
    chart.setData = ({ points, records, first = 0, end_s }) => {
      lanes.addAll(records, first);
      if (first > 0 && records.length) lanes.trim(records[0].t_us / 1e6);
      chart.end = end_s ?? (points.length ? points[points.length - 1][0] : 0);
      const { level, offset } = columns(points, chart.end);
      chart.count = points.length;
      chart.top.setData(level, false);
      chart.offset.setData(offset, false);
      chart.bottom.setData(lanes.columns(chart.end), false);
      refit();
    };
    chart.setPoints = (points) => chart.setData({ points, records: [] });
    chart.zoom = zoom; chart.pan = pan; chart.showAll = showAll; chart.setView = (a, b) => { chart.zoomed = true; setView(a, b, true); };
    showReadout();
    return chart;
  }

  // The summary's tables in `root`: the cycles, and the expectations with
  // the counts held and failed; returns the function that fills them.
  function makeSummary(root) {
    const table = (id, heads) => {
      const t = el("table", "", root); t.id = id;
      const row = el("tr", "", el("thead", "", t));
      for (const [h, cls] of heads) { const th = el("th", cls || "", row); th.textContent = h; }
      el("tbody", "", t);
      return t;
    };
    el("div", "", root).textContent = "Cycles";
    const cycles = table("cycles", [["#"], ["pump on (s)"], ["coarse closed (s / l)"], ["fine closed (s / l)"],
      ["pump off (s / l)"], ["blow-out (s)"], ["after-run steps"]]);
    const counts = el("div", "", root);
    const expectations = table("expectations", [["line"], ["t (s)"], ["verdict"], ["message", "text"]]);
    const cell = (row, text, cls) => { const td = el("td", cls || "", row); td.textContent = text; return td; };
    const closing = (c) => (c ? `${seconds(c.t_us)} / ${c.litres.toFixed(2)}` : "—");
    return (s) => {
      cycles.tBodies[0].replaceChildren();
      s.cycles.forEach((c, i) => {
        const row = el("tr", "", cycles.tBodies[0]);
        cell(row, String(i + 1));
        cell(row, seconds(c.pump_on_us));
        cell(row, closing(c.coarse_closed));
        cell(row, closing(c.fine_closed));
        cell(row, closing(c.pump_off));
        cell(row, c.blowout_start_us == null ? "—"
          : `${seconds(c.blowout_start_us)} – ${c.blowout_end_us == null ? "…" : seconds(c.blowout_end_us)}`);
        cell(row, String(c.afterrun_steps));
      });
      counts.replaceChildren("Expectations: ");
      el("b", "", counts).textContent = String(s.expectations.held); counts.append(" held, ");
      el("b", "", counts).textContent = String(s.expectations.failed); counts.append(" failed");
      counts.id = "expectation-counts";
      expectations.tBodies[0].replaceChildren();
      for (const e of s.expectations.results) {
        const row = el("tr", e.held ? "held" : "failed", expectations.tBodies[0]);
        cell(row, String(e.line));
        cell(row, seconds(e.t_us));
        cell(row, e.held ? "held" : "failed", "verdict");
        cell(row, e.message, "text");
      }
    };
  }

  return { el, drawDisplay, makeSummary, makeChart, seconds, touchedAt, decodeFrame, ACTUATORS, LINE_LANES, SERIAL_LANES };
})();
