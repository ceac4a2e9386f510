// The browser view in headless Chromium: hold the start key through the page
// and see the pump and the tank change on the page and in the trace, let go
// and see the blow-out, touch the display's button, quit from the page.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { env, check, fail, launch, startSim, WAIT } from "./browser.mjs";

const trace = join(env.artifacts, "live_view_trace.jsonl");
const sim = await startSim(["--scenario", join(env.scenarios, "operator_at_the_key.scn"), "--view", "web", "--port", "0",
  "--speed", "5", "--trace", trace], /http:\/\/127\.0\.0\.1:\d+\//);
const browser = await launch();
try {
  const page = await browser.newPage();
  const offsite = [];
  page.on("request", (r) => { if (!r.url().startsWith(sim.match[0])) offsite.push(r.url()); });
  await page.goto(sim.match[0]);
  await page.waitForSelector('#display [data-name="startBtn"]', WAIT);
  await page.waitForFunction(() => document.getElementById("scenario").textContent.includes("operator_at_the_key"), WAIT);
  check((await page.$eval("#description", (n) => n.textContent)).includes("waits for a person"), "the page names the scenario and its description");
  check(await page.$$eval("#display .component", (n) => n.length) === 8, "the display's page shows its seven components and the button");
  check(await page.$eval("#st-pump", (n) => n.dataset.on) === "0", "the pump is off before the key");

  // Hold the key: the pump runs, the display's pump indicator lights, the tank fills.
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
  check(await page.$eval("#st-key", (n) => n.textContent) === "pressed", "the key shows pressed");

  // Let go: the blow-out valve opens and the pump stops.
  await page.mouse.up();
  await page.waitForFunction(() => document.getElementById("st-blowout").dataset.on === "1", WAIT);
  check(await page.$eval("#st-pump", (n) => n.dataset.on) === "0", "letting go stops the pump and opens the blow-out valve");
  await page.waitForFunction(() => window.dosingLive.points.some((p) => p[6] === 1), WAIT);
  check(true, "the chart has the blow-out");
  await page.screenshot({ path: join(env.artifacts, "live_view.png"), fullPage: true });

  // A click on the display's button is a touch.
  await page.click('#display [data-name="startBtn"]');
  await page.waitForFunction(() => window.dosingLive.records.some((r) => r.kind === "action" && r.text === "touch startBtn"), WAIT);
  check(true, "a click on the display's button touches it");
  check(offsite.length === 0, `the page fetches nothing from elsewhere (${offsite.join(", ")})`);

  await page.click("#quit");
  const { code } = await Promise.race([sim.exited, new Promise((r) => setTimeout(() => r({ code: "still running" }), 30000))]);
  check(code === 0, `Quit on the page ends dosing-sim (${code})`);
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
