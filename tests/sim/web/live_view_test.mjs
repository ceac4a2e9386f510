// The browser view in headless Chromium: hold the start key through the page
// and see the pump and the tank change on the page and in the trace, let go
// and see the blow-out, touch the display's button, work the fault switches,
// read the lanes and the cursors, follow the run, quit from the page and see
// the run's summary; then a scenario's operator at the key, with nobody at
// the page; then a long run, of which the page keeps the last records.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { env, check, fail, launch, startSim, WAIT } from "./browser.mjs";

const shot = async (page, name) => {
  const path = join(env.artifacts, name);
  await page.screenshot({ path, fullPage: true });
  console.log(`screenshot: ${path}`);
};
const FAST = { timeout: 30000, polling: 10 };
const lastAction = (text) => window.dosingLive.records.some((r) => r.kind === "action" && r.line === 0 && r.text === text);
// Notes the run's time (the state's) at which the node `id` first says
// `text`, as window.dosingShown[id].
const noteShown = (page, id, text) => page.evaluate((id, text) => {
  window.dosingShown ??= {};
  const node = document.getElementById(id);
  new MutationObserver((_, observer) => {
    if (!node.textContent.includes(text)) return;
    window.dosingShown[id] = window.dosingLive.state.t_us;
    observer.disconnect();
  }).observe(node, { childList: true, characterData: true, subtree: true });
}, id, text);
// The run's time from the first trace record of `kind` with `fields` to the
// instant the node `id` showed it (see noteShown), once that record has come.
// The page takes its indicators from the state, which is never late; the
// trace records come once nothing earlier can come, up to a second late.
const shownAfter = (page, id, kind, fields) => page.waitForFunction((id, kind, fields) => {
  const r = window.dosingLive.records.find((x) => x.kind === kind && Object.entries(fields).every(([k, v]) => x[k] === v));
  const shown = window.dosingShown?.[id];
  return r && shown !== undefined && { lag: shown - r.t_us };
}, WAIT, id, kind, fields).then((h) => h.jsonValue()).then((v) => v.lag);

const trace = join(env.artifacts, "live_view_trace.jsonl");
const sim = await startSim(["--scenario", join(env.scenarios, "operator_at_the_key.scn"), "--view", "web", "--port", "0",
  "--speed", "5", "--trace", trace], /http:\/\/127\.0\.0\.1:\d+\//);
const browser = await launch();
try {
  const page = await browser.newPage();
  const offsite = [];
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("request", (r) => { if (!r.url().startsWith(sim.match[0])) offsite.push(r.url()); });
  await page.goto(sim.match[0]);
  await page.waitForSelector('#display [data-name="startBtn"]', WAIT);
  await page.waitForFunction(() => document.getElementById("scenario").textContent.includes("operator_at_the_key"), WAIT);
  check((await page.$eval("#description", (n) => n.textContent)).includes("waits for a person"), "the page names the scenario and its description");
  check(await page.$$eval("#display .component", (n) => n.length) === 8, "the display's page shows its seven components and the button");
  check(await page.$eval("#st-pump", (n) => n.dataset.on) === "0", "the pump is off before the key");
  await page.waitForFunction(() => window.dosingLive.controls !== null, WAIT);
  check(await page.$eval("#speed-choice", (n) => n.value) === "5", "the speed selector shows the run's speed");

  // Hold the key: the pump runs, the display's pump indicator lights, the tank fills.
  await noteShown(page, "st-key", "low: pressed");
  const key = await page.$("#key");
  const box = await key.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForFunction(() => document.getElementById("st-pump").dataset.on === "1", WAIT);
  check(true, "holding the start key runs the pump");
  await page.waitForFunction(() => document.querySelector('#display [data-name="pumpeInd"]').classList.contains("on"), WAIT);
  check(true, "the display's pump indicator lights");
  await page.waitForFunction(() => Number(document.getElementById("litres").textContent) > 10, WAIT);
  check(true, "the tank fills while the key is held");
  check(await page.$eval("#st-key", (n) => n.textContent) === "low: pressed", "the key line shows pressed");
  const keyLag = await shownAfter(page, "st-key", "pin", { name: "key", value: 0 });
  check(keyLag < 1e6, `and showed it with the state, ${keyLag} µs of run time after the line went low`);
  check(await page.$eval("#st-you", (n) => n.textContent) === "yes", "and that the person at the page holds it");

  // Let go: the blow-out valve opens and the pump stops.
  await page.mouse.up();
  await page.waitForFunction(() => document.getElementById("st-blowout").dataset.on === "1", WAIT);
  check(await page.$eval("#st-pump", (n) => n.dataset.on) === "0", "letting go stops the pump and opens the blow-out valve");
  await page.waitForFunction(() => window.dosingLive.points.some((p) => p[6] === 1), WAIT);
  check(true, "the chart has the blow-out");
  check(await page.$eval("#st-you", (n) => n.textContent) === "no", "the page no longer holds the key");

  // The chart: one litres axis, the offset apart, a lane per line with whole labels.
  const layout = await page.evaluate(() => {
    const c = window.dosingLive.chart;
    return {
      scales: c.top.series.slice(1).map((s) => s.scale),
      offset: c.offset.series[1].label,
      lanes: c.bottom.axes[1]._values || null,
      laneHeight: c.bottom.bbox.height / devicePixelRatio / (Dosing.LINE_LANES.length + Dosing.SERIAL_LANES.length),
    };
  });
  check(layout.scales.every((s) => s === "l"), `tank and effective level share the litres axis (${layout.scales})`);
  check(layout.offset.includes("offset"), "the after-run offset is a trace of its own");
  check(layout.laneHeight >= 18, `every lane has room for its label (${layout.laneHeight.toFixed(1)} px)`);
  const labels = await page.evaluate(() => {
    const c = window.dosingLive.chart;
    const ctx = c.bottom.ctx;
    ctx.font = c.bottom.axes[1].font[0];
    return c.bottom.axes[1]._values.map((v) => ({ v, fits: ctx.measureText(v).width <= c.bottom.axes[1]._size * devicePixelRatio }));
  });
  const names = labels.map((l) => l.v);
  for (const want of ["pump PB6", "coarse PB7", "fine PC13", "blowout PC2", "lamp PC1", "key PB13", "level0 PC6", "level6 PB14",
    "display tx PB10", "display rx PB11", "console tx PA2", "console rx PA3"]) {
    if (!names.includes(want)) fail(`no lane ${want} (${names.join(", ")})`);
  }
  check(labels.every((l) => l.fits), "every lane is there and its whole label fits beside it");

  // Follow mode: a rolling 30 s window at the run's present.
  await page.waitForFunction(() => window.dosingLive.chart.end > 31, WAIT);
  let view = await page.evaluate(() => ({ ...window.dosingLive.chart.view, end: window.dosingLive.chart.end, follow: window.dosingLive.chart.follow }));
  check(view.follow && Math.abs(view.max - view.min - 30) < 1e-6 && view.end - view.max < 1, `the live chart follows the last 30 s (${view.min.toFixed(1)}..${view.max.toFixed(1)} at ${view.end.toFixed(1)})`);
  await page.$eval("#follow-window", (n) => { n.value = "10"; n.dispatchEvent(new Event("change")); });
  view = await page.evaluate(() => ({ ...window.dosingLive.chart.view }));
  check(Math.abs(view.max - view.min - 10) < 1e-6, "the window's length is the person's choice");

  // The serial lanes: the commands of the first fill pass as labels, zoomed to them.
  await page.evaluate(() => {
    const live = window.dosingLive;
    const press = live.records.find((r) => r.kind === "action" && r.text === "key press").t_us;
    const first = live.records.find((r) => r.kind === "cmd" && r.t_us > press).t_us / 1e6;
    live.chart.setView(first - 0.02, first + 0.3);
  });
  await page.waitForFunction(() => window.dosingLive.chart.labels.some((l) => l.lane === "display tx"), WAIT);
  const decoded = await page.evaluate(() => window.dosingLive.chart.labels.filter((l) => l.lane === "display tx").map((l) => l.text));
  await shot(page, "live_lanes.png");
  await page.evaluate(() => window.dosingLive.chart.showAll());
  check(decoded.some((t) => /^fuellstand|^\w+\.(val|txt)=/.test(t)), `the display's commands are labels on its lane (${decoded.slice(0, 3).join(" | ")})`);

  // Zooming by the person stops following; the two cursors give the time between them.
  await page.click("#follow");
  check(await page.evaluate(() => window.dosingLive.chart.follow), "follow is on again");
  const lanes = await page.$(".chart-lanes .u-over");
  await lanes.scrollIntoView();
  const lb = await lanes.boundingBox();
  await page.mouse.move(lb.x + lb.width * 0.2, lb.y + 10);
  await page.mouse.down();
  await page.mouse.move(lb.x + lb.width * 0.7, lb.y + 10, { steps: 5 });
  await page.mouse.up();
  view = await page.evaluate(() => ({ ...window.dosingLive.chart.view, follow: window.dosingLive.chart.follow }));
  check(!view.follow && view.max - view.min < 6, `a drag zooms to what it spans and ends following (${view.min.toFixed(2)}..${view.max.toFixed(2)})`);
  const zoomed = await page.evaluate(() => window.dosingLive.chart.plots.map((u) => [u.scales.x.min, u.scales.x.max]));
  check(zoomed.every(([a, b]) => a === zoomed[0][0] && b === zoomed[0][1]), "every chart shows the same span");
  await page.mouse.click(lb.x + lb.width * 0.25, lb.y + lb.height / 2);
  await page.keyboard.down("Shift");
  await page.mouse.click(lb.x + lb.width * 0.75, lb.y + lb.height / 2);
  await page.keyboard.up("Shift");
  const cursors = await page.evaluate(() => ({ ...window.dosingLive.chart.cursors, text: document.getElementById("cursor-readout").textContent }));
  const dt = cursors.b - cursors.a;
  check(cursors.a != null && dt > 0 && cursors.text.includes(`Δt ${dt.toFixed(6)} s`), `two cursors and their Δt (${cursors.text})`);
  await shot(page, "live_view.png");

  // A touch shows on the display's picture while it lasts.
  await page.select("#speed-choice", "0.5");
  await page.waitForFunction(() => window.dosingLive.controls.speed === 0.5, WAIT);
  await page.click('#display [data-name="startBtn"]');
  await page.waitForFunction(() => document.querySelector('#display [data-name="startBtn"]').classList.contains("touched"), FAST);
  check(true, "the touched button shows the touch");
  await shot(page, "live_touch.png");
  await page.waitForFunction(lastAction, WAIT, "touch startBtn");
  check(true, "a click on the display's button touches it");
  await page.waitForFunction(() => !document.querySelector('#display [data-name="startBtn"]').classList.contains("touched"), WAIT);
  check(true, "and the touch ends");
  await page.select("#speed-choice", "5");

  // The fault switches: each an action of the person, and the display's faults as they are.
  await noteShown(page, "sw-state", "display now: silent");
  await page.click("#sw-silence");
  await page.waitForFunction(() => window.dosingLive.records.some((r) => r.kind === "fault" && r.fault === "silence" && r.on), WAIT);
  check(await page.evaluate(lastAction, "display silence on"), "the silence switch silences the display");
  const silenceLag = await shownAfter(page, "sw-state", "fault", { fault: "silence", on: true });
  check(silenceLag < 1e6, `and the page said so with the state, ${silenceLag} µs of run time after`);
  await page.click("#sw-silence");
  await page.click("#sw-error");
  await page.waitForFunction(() => window.dosingLive.records.some((r) => r.kind === "fault" && r.fault === "error" && r.on), WAIT);
  check(await page.$eval("#sw-state", (n) => n.textContent.includes("error answers")), "error answers are on, and the page says so");
  await page.click("#sw-error");
  await page.$eval("#sw-noise-rate", (n) => { n.value = "20"; });
  await page.click("#sw-noise");
  await page.waitForFunction(lastAction, WAIT, "display noise 20");
  await page.waitForFunction(() => window.dosingLive.records.some((r) => r.kind === "inject" && r.fault === "noise"), WAIT);
  check(true, "noise puts bytes on the display's line");
  await page.click("#sw-noise");
  await page.waitForFunction(lastAction, WAIT, "display noise off");
  await page.click('button[data-line="level5"][data-mode="low"]');
  await page.waitForFunction(() => window.dosingLive.records.some((r) => r.kind === "pin" && r.name === "level5" && r.value === 0
    && window.dosingLive.records.some((a) => a.kind === "action" && a.text === "set level5 low" && a.t_us <= r.t_us)), WAIT);
  await page.waitForFunction(() => document.querySelector('button[data-line="level5"][data-mode="low"]').classList.contains("chosen"), WAIT);
  check(true, "a level line held low by the page");
  await page.click('button[data-line="level5"][data-mode="plant"]');
  await page.waitForFunction(lastAction, WAIT, "set level5 plant");
  await page.type("#sw-console-text", "hello");
  await page.keyboard.press("Enter");
  await page.waitForFunction(lastAction, WAIT, 'console receive "hello\\r"');
  await page.waitForFunction(() => window.dosingLive.chart.lanes.serial[3].length === 1, WAIT);
  check(true, "typed text goes onto the console's receive line, and its lane");

  check(offsite.length === 0, `the page fetches nothing from elsewhere (${offsite.join(", ")})`);

  // Narrower: the chart follows the window's width.
  const wide = await page.evaluate(() => window.dosingLive.chart.top.width);
  await page.setViewport({ width: 760, height: 1000 });
  await page.waitForFunction((w) => window.dosingLive.chart.plots.every((u) => u.width < w - 300), WAIT, wide);
  check(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth + 1), "a narrow window: the charts narrow with it");
  await shot(page, "live_narrow.png");
  await page.setViewport({ width: 1280, height: 1000 });

  const quitAt = Date.now();
  await page.click("#quit");
  const { code } = await Promise.race([sim.exited, new Promise((r) => setTimeout(() => r({ code: "still running" }), 30000))]);
  check(code === 0, `Quit on the page ends dosing-sim (${code}, after ${Date.now() - quitAt} ms)`);
  await page.waitForFunction(() => !document.getElementById("ended").hidden, WAIT);
  // The summary was on its way as the program ended.
  const summaryCame = await page.waitForFunction(() => window.dosingLive.summary !== null, WAIT).then(() => true, () => false);
  check(summaryCame, "the run's summary reaches the page after Quit");
  const ended = await page.evaluate(() => ({
    disabled: [...document.querySelectorAll("#controls button, #controls select, #switches input, #display button")].every((n) => n.disabled),
    summary: window.dosingLive.summary !== null,
    text: document.getElementById("ended").textContent,
    cycles: document.querySelectorAll("#cycles tbody tr").length,
    expectations: document.querySelectorAll("#expectations tbody tr").length,
  }));
  check(ended.disabled, "after Quit every control is disabled");
  check(/the run has ended/i.test(ended.text) && !ended.text.includes("before its summary"), `the page says the run has ended (${ended.text})`);
  check(ended.summary && ended.cycles === 1 && ended.expectations === 3,
    `and shows the run's summary: its cycle and expectations (${ended.summary}, ${ended.cycles}, ${ended.expectations})`);
  await shot(page, "live_ended.png");
  check(errors.length === 0, `the page runs without script errors (${errors.join("; ")})`);
} finally {
  await browser.close();
  sim.child.kill();
}

// The trace says the same.
const records = readFileSync(trace, "utf8").trim().split("\n").map((l) => JSON.parse(l));
const at = (pred) => records.find(pred)?.t_us;
const press = at((r) => r.kind === "action" && r.text === "key press" && r.line === 0);
const pumpOn = at((r) => r.kind === "pin" && r.name === "pump" && r.value === 1);
const release = at((r) => r.kind === "action" && r.text === "key release");
const blowout = at((r) => r.kind === "pin" && r.name === "blowout" && r.value === 1);
const touched = records.some((r) => r.kind === "frame" && r.hex.startsWith("65 00 08 01"));
if ([press, pumpOn, release, blowout].some((t) => t === undefined)) fail(`trace lacks a step: ${press} ${pumpOn} ${release} ${blowout}`);
check(press < pumpOn && pumpOn < release && release < blowout, "the trace has press, pump on, release, blow-out in that order");
check(records.some((r) => r.kind === "tank" && r.t_us > press && r.t_us <= release && r.litres > 10), "the trace has the tank filling while the key was held");
check(touched, "the trace has the display's touch event for the button");
const switched = records.filter((r) => r.kind === "action" && r.line === 0 && !/^(key|touch)/.test(r.text)).map((r) => r.text);
check(JSON.stringify(switched) === JSON.stringify(["display silence on", "display silence off", "display error on 00", "display error off",
  "display noise 20", "display noise off", "set level5 low", "set level5 plant", 'console receive "hello\\r"']),
  `the trace has every fault switch as an action (${switched.join(", ")})`);

// A scenario's operator at the key: the key line shows pressed, the page holds nothing.
{
  const run = await startSim(["--view", "web", "--port", "0", "--speed", "5"], /http:\/\/127\.0\.0\.1:\d+\//);
  const b = await launch();
  try {
    const page = await b.newPage();
    await page.goto(run.match[0]);
    await page.waitForFunction(() => document.getElementById("st-pump").dataset.on === "1", WAIT);
    await page.waitForFunction(() => document.getElementById("st-key").dataset.on === "1", WAIT);
    const shown = await page.evaluate(() => ({ line: document.getElementById("st-key").textContent, you: document.getElementById("st-you").textContent }));
    check(shown.line === "low: pressed" && shown.you === "no", `the operator's key shows on the key line, not as the page's (${shown.line}, ${shown.you})`);
    await shot(page, "live_operator.png");

    // The run's end: the page says so and shows the summary; Quit alone is left.
    await page.select("#speed-choice", "100");
    await page.waitForFunction(() => !document.getElementById("ended").hidden && window.dosingLive.summary !== null, WAIT);
    const ended = await page.evaluate(() => ({
      others: [...document.querySelectorAll("#controls button, #controls select, #switches input, #display button")]
        .filter((n) => n.id !== "quit").every((n) => n.disabled),
      quit: document.getElementById("quit").disabled,
      cycles: document.querySelectorAll("#cycles tbody tr").length,
      expectations: document.querySelectorAll("#expectations tbody tr").length,
    }));
    check(ended.others && !ended.quit, "at the run's end the controls are disabled but Quit");
    check(ended.cycles === 1 && ended.expectations === 16, `the summary's cycle and expectations are on the page (${ended.cycles}, ${ended.expectations})`);
    await shot(page, "live_run_end.png");
    await page.click("#quit");
    const { code } = await run.exited;
    check(code === 0, `Quit after the end ends dosing-sim (${code})`);
  } finally {
    await b.close();
    run.child.kill();
  }
}

// A long run: the page keeps the last records, as the server does, and the
// lanes show their span; Quit while it goes on still brings the summary.
{
  const run = await startSim(["--scenario", join(env.scenarios, "hundred_cycles.scn"), "--view", "web", "--port", "0",
    "--speed", "100"], /http:\/\/127\.0\.0\.1:\d+\//);
  const b = await launch();
  try {
    const page = await b.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(run.match[0]);
    await page.waitForFunction(() => window.dosingLive.received > window.dosingLive.kept.records + 3000, { timeout: 60000, polling: 100 });
    // Read in a frame after the page drew what it had.
    const kept = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => {
      const live = window.dosingLive, lanes = live.chart.lanes;
      const first = live.records[0].t_us / 1e6;
      resolve({
        received: live.received, records: live.records.length, bound: live.kept.records, dropped: live.dropped,
        inOrder: live.records.every((r, i) => i === 0 || r.t_us >= live.records[i - 1].t_us),
        first, lanesFrom: lanes.t[0],
        serialFrom: Math.min(...lanes.serial.filter((l) => l.length).map((l) => l[0].end)),
      });
    })));
    check(kept.records <= kept.bound && kept.records >= kept.bound * 0.9 && kept.dropped + kept.records === kept.received && kept.inOrder,
      `the page keeps the last ${kept.records} of ${kept.received} records (at most ${kept.bound})`);
    check(kept.lanesFrom >= kept.first - 1e-9 && kept.serialFrom >= kept.first - 1e-9,
      `the lanes start where the kept records do (${kept.lanesFrom.toFixed(3)} s, serial ${kept.serialFrom.toFixed(3)} s, records ${kept.first.toFixed(3)} s)`);
    await page.evaluate(() => window.dosingLive.chart.showAll());
    await shot(page, "live_long.png");
    await page.click("#quit");
    await page.waitForFunction(() => window.dosingLive.summary !== null, WAIT);
    const cycles = await page.$$eval("#cycles tbody tr", (rows) => rows.length);
    check(cycles > 0, `Quit during a long run: the summary reaches the page (${cycles} cycles)`);
    const { code } = await run.exited;
    check(code === 3, `and the program ends, with the expectations it did not reach failed (${code})`);
    check(errors.length === 0, `the page runs without script errors (${errors.join("; ")})`);
  } finally {
    await b.close();
    run.child.kill();
  }
}
