// The example sweep at a small size through dosing-campaign, and its report
// in headless Chromium: both heat maps are drawn with a cell for every
// point, the convergence chart holds a value a cycle, a click on a cell
// picks its point, and a tighter tolerance shrinks the region that holds.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { env, check, fail, launch, WAIT } from "../sim/web/browser.mjs";

const program = process.env.DOSING_CAMPAIGN;
const sweep = process.env.DOSING_SWEEP;
const dir = join(env.artifacts, "sweep");
const report = join(env.artifacts, "sweep.html");
const cycles = 3;
const run = spawnSync(program, ["--sweep", sweep, "--cycles", String(cycles), "--dir", dir, "--report", report, "--jobs", "4"],
                      { encoding: "utf8" });
check(run.status === 0, `dosing-campaign runs the example sweep (${run.status} ${run.stderr})`);
const rows = run.stdout.split("\n").filter((l) => /^\| \d+ \|/.test(l));
const records = readFileSync(join(dir, "sweep.jsonl"), "utf8").trim().split("\n").map((l) => JSON.parse(l));
check(rows.length === records.length && records.length === 35, `the table and sweep.jsonl have a row a point (${rows.length}, ${records.length})`);
check(records.every((r) => r.finals.length === cycles && r.error === ""), "every point ran all its cycles");
check(records.some((r) => r.afterruns > 0) && records.some((r) => r.afterruns === 0),
      "the lag makes after-runs at some points and none at others");
const html = readFileSync(report, "utf8");
check(!/<script[^>]+src=|<link[^>]+href=/i.test(html), "the report loads nothing from outside itself");

const browser = await launch();
try {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(pathToFileURL(report).href);
  await page.waitForFunction(() => window.sweepReport !== undefined, WAIT);
  const maps = await page.evaluate(() => window.sweepReport.maps);
  check(maps["bias-map"].cells === 35 && maps["bias-map"].drawn === 35, `the bias map has a drawn cell for each of the 5 x 7 points (${JSON.stringify(maps["bias-map"])})`);
  check(maps["spread-map"].drawn === 35, "and so has the spread map");
  // The canvas itself: colours other than the empty cells' grey and white.
  const colours = await page.$eval("#bias-map", (c) => {
    const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const seen = new Set();
    for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 0) seen.add(`${px[i]},${px[i + 1]},${px[i + 2]}`);
    return seen.size;
  });
  check(colours > 20, `the bias map is drawn in many colours (${colours})`);
  await page.screenshot({ path: join(env.artifacts, "sweep.png"), fullPage: true });

  const series = await page.evaluate(() => window.sweepReport.chart.data.map((s) => s.length));
  check(series.length === 5 && series.every((n) => n === cycles), `the convergence chart has a value a cycle (${series})`);

  // A click on the top-right cell (the largest lag and fine flow) picks its point.
  const picked = await page.$eval("#bias-map", (c) => {
    const r = c.getBoundingClientRect();
    c.dispatchEvent(new MouseEvent("click", { clientX: r.right - 12, clientY: r.top + 14, bubbles: true }));
    return window.sweepReport.chart.data[3];
  });
  const last = records[records.length - 1];
  check(JSON.stringify(picked) === JSON.stringify(last.offsets), `a click on a cell charts its point's offset (${picked} = ${last.offsets})`);

  const holding = async (tolerance) => {
    await page.$eval("#tolerance", (t, v) => { t.value = String(v); t.dispatchEvent(new Event("input")); }, tolerance);
    return page.$eval("#tolerance-legend", (n) => Number(/(\d+) of \d+ points hold/.exec(n.textContent)[1]));
  };
  const wide = await holding(10);
  const narrow = await holding(0.5);
  check(wide === 35 && narrow < wide, `a tighter tolerance holds at fewer points (${wide} at 10 l, ${narrow} at 0.5 l)`);
  check(narrow === records.filter((r) => r.worst_litres <= 0.5).length, "as many as the records say");
  check(errors.length === 0, `the page ran without errors (${errors.join("; ")})`);
} catch (e) {
  fail(e.stack || String(e));
} finally {
  await browser.close();
}
