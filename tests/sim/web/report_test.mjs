// The run report in headless Chromium: the chart holds the run's points, its
// lanes the decoded serial lines, zoom and cursors work on all of it, and the
// time slider shows the display's texts at the chosen instant.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { env, check, launch, runSim, WAIT } from "./browser.mjs";

const report = join(env.artifacts, "report.html");
const sim = await runSim(["--fast", "--view", "none", "--report", report]);
check(sim.code === 0, `dosing-sim writes the report (${sim.code} ${sim.stderr})`);
const html = readFileSync(report, "utf8");
check(!/<script[^>]+src=|<link[^>]+href=/i.test(html), "the report loads nothing from outside itself");

const browser = await launch();
try {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(pathToFileURL(report).href);
  await page.waitForFunction(() => window.dosingReport !== undefined, WAIT);
  const { points, drawn, cycles, expectations, results } = await page.evaluate(() => ({
    points: window.dosingReport.run.points.length,
    drawn: window.dosingReport.chart.top.data[0].length,
    cycles: document.querySelectorAll("#cycles tbody tr").length,
    expectations: document.querySelectorAll("#expectations tbody tr").length,
    results: window.dosingReport.run.summary.expectations.results.length,
  }));
  check(points > 100 && drawn === points, `the chart holds all the run's ${points} points`);
  const peak = await page.evaluate(() => Math.max(...window.dosingReport.chart.top.data[1]));
  check(peak > 122 && peak < 123, `the chart's tank reaches the run's 122 l (${peak})`);
  check(cycles === 1, "the cycles table has the run's one cycle");
  check(expectations === results && results === 16, `every expectation of the scenario is listed (${expectations})`);

  // The slider, as a person moves it.
  const texts = async (us) => {
    await page.$eval("#slider", (s, v) => { s.value = String(v); s.dispatchEvent(new Event("input")); }, us);
    return page.$eval('#display [data-name="fuellstandn"]', (n) => n.textContent);
  };
  check(await texts(500000) === "--- l", "at 0.5 s the display shows its start text");
  check(await texts(46000000) === "122 l", "at 46 s the display shows the 122 litres");
  check(await page.$eval('#display [data-name="pumpeInd"]', (n) => n.classList.contains("on")) === false, "and the pump indicator is off");
  const mid = await texts(10000000);
  check(/^\d+ l$/.test(mid) && Number.parseInt(mid) > 30 && Number.parseInt(mid) < 60, `at 10 s the display shows the filling tank (${mid})`);
  check(await page.$eval('#display [data-name="pumpeInd"]', (n) => n.classList.contains("on")), "and the pump indicator is on");

  // One litres axis; a lane for every line with the serial lines decoded.
  check(await page.evaluate(() => window.dosingReport.chart.top.series.slice(1).every((x) => x.scale === "l")), "tank and effective level are drawn on one litres axis");
  await page.evaluate(() => window.dosingReport.chart.setView(0, 0.05));
  const startup = await page.evaluate(() => window.dosingReport.chart.labels.filter((l) => l.lane === "display rx").map((l) => l.text));
  check(startup.includes("start-up") && startup.includes("ready"), `the display's start-up frames are decoded on its lane (${startup.join(" | ")})`);
  const first = await page.evaluate(() => window.dosingReport.run.records.find((r) => r.kind === "cmd"));
  await page.evaluate((t) => window.dosingReport.chart.setView(t - 0.005, t + 0.1), first.t_us / 1e6);
  const commands = await page.evaluate(() => window.dosingReport.chart.labels.filter((l) => l.lane === "display tx").map((l) => l.text));
  check(commands[0] === first.text, `the first command is a label on the display's lane (${commands[0]} = ${first.text})`);
  const lines = await page.evaluate(() => window.dosingReport.run.records.filter((r) => r.kind === "pin").length);
  check(lines > 13, `the report holds the plant lines' changes for their lanes (${lines})`);

  // Zoom shared by every chart; cursor A sets the display's instant; Δt between A and B.
  await page.evaluate(() => window.dosingReport.chart.setView(9, 11));
  const spans = await page.evaluate(() => window.dosingReport.chart.plots.map((u) => [u.scales.x.min, u.scales.x.max]));
  check(spans.every(([a, b]) => a === 9 && b === 11), "a zoom shows the same span on every chart");
  const lanes = await page.$(".chart-lanes .u-over");
  await lanes.scrollIntoView();
  const lb = await lanes.boundingBox();
  await page.mouse.click(lb.x + lb.width / 2, lb.y + lb.height / 2);
  await page.keyboard.down("Shift");
  await page.mouse.click(lb.x + lb.width * 0.75, lb.y + lb.height / 2);
  await page.keyboard.up("Shift");
  const cursors = await page.evaluate(() => ({ ...window.dosingReport.chart.cursors, at: document.getElementById("at").textContent,
    readout: document.getElementById("cursor-readout").textContent }));
  check(Math.abs(cursors.a - 10) < 0.01 && Math.abs(cursors.b - 10.5) < 0.01, `the cursors sit where clicked (${cursors.a}, ${cursors.b})`);
  check(Math.abs(Number(cursors.at) - cursors.a) < 0.001 && cursors.readout.includes(`Δt ${(cursors.b - cursors.a).toFixed(6)} s`),
    `cursor A shows the display at its instant, the readout the time to B (${cursors.readout})`);
  check(errors.length === 0, `the report runs without script errors (${errors.join("; ")})`);
  await page.evaluate(() => window.dosingReport.chart.showAll());
  const shot = join(env.artifacts, "report.png");
  await page.screenshot({ path: shot, fullPage: true });
  console.log(`screenshot: ${shot}`);
} finally {
  await browser.close();
}

// An early release: the after-run offset is drawn as a trace of its own.
const early = join(env.artifacts, "report_early_release.html");
const run = await runSim(["--fast", "--view", "none", "--scenario", join(env.scenarios, "early_release.scn"), "--report", early]);
check(run.code === 0, `dosing-sim writes the early release's report (${run.code} ${run.stderr})`);
const browser2 = await launch();
try {
  const page = await browser2.newPage();
  await page.goto(pathToFileURL(early).href);
  await page.waitForFunction(() => window.dosingReport !== undefined, WAIT);
  const offset = await page.evaluate(() => window.dosingReport.chart.offset.data[1]);
  check(offset[0] === 0 && offset[offset.length - 1] === 5, `the offset trace goes from 0 to the run's 5 (${offset[offset.length - 1]})`);
  const gap = await page.evaluate(() => {
    const [t, litres, effective] = window.dosingReport.chart.top.data;
    return effective[t.length - 1] - Math.floor(litres[t.length - 1]);
  });
  check(gap === 5, `on the litres axis the effective level stands the offset above the tank (${gap})`);
  const shot = join(env.artifacts, "report_early_release.png");
  await page.screenshot({ path: shot, fullPage: true });
  console.log(`screenshot: ${shot}`);
} finally {
  await browser2.close();
}
