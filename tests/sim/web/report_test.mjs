// The run report in headless Chromium: the chart holds the run's points and
// the time slider shows the display's texts at the chosen instant.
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
  check(errors.length === 0, `the report runs without script errors (${errors.join("; ")})`);
  await page.screenshot({ path: join(env.artifacts, "report.png"), fullPage: true });
} finally {
  await browser.close();
}
