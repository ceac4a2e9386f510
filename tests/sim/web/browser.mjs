// Shared by the browser tests: headless Chromium driven by puppeteer-core
// (from sim/web/node_modules), the dosing-sim process, waiting with bounded
// timeouts for conditions (verdicts are on state, never on durations).
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { mkdtempSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, delimiter } from "node:path";

export const env = {
  sim: process.env.DOSING_SIM,             // the dosing-sim program
  modules: process.env.DOSING_WEB_MODULES, // sim/web/node_modules
  scenarios: process.env.DOSING_SCENARIOS, // sim/scenarios
  artifacts: process.env.DOSING_ARTIFACTS, // where screenshots and traces go
};

export function fail(message) {
  console.error(`FAILED: ${message}`);
  process.exit(1);
}

export function check(condition, message) {
  if (!condition) fail(message);
  console.log(`ok: ${message}`);
}

// The browser: DOSING_CHROMIUM, else chromium or chromium-browser on PATH.
function findChromium() {
  if (process.env.DOSING_CHROMIUM) return process.env.DOSING_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      if (dir && existsSync(join(dir, name))) return join(dir, name);
    }
  }
  return null;
}

export async function launch() {
  let puppeteer;
  try {
    puppeteer = createRequire(join(env.modules, "noop.js"))("puppeteer-core");
  } catch (e) {
    fail(`puppeteer-core is missing in ${env.modules}: run tools/setup host (npm ci in sim/web) (${e.message})`);
  }
  const executablePath = findChromium();
  if (!executablePath) fail("no Chromium browser: install Debian's chromium (tools/setup cross) or set DOSING_CHROMIUM");
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", `--user-data-dir=${mkdtempSync(join(tmpdir(), "dosing-chromium-"))}`];
  if (process.getuid?.() === 0) args.push("--no-sandbox");  // Chromium refuses its sandbox as root
  return puppeteer.launch({ executablePath, args, headless: true, defaultViewport: { width: 1280, height: 1000 } });
}

// Starts dosing-sim; resolves with the process and what it printed so far
// once `ready` matches its standard output.
export function startSim(args, ready) {
  const child = spawn(env.sim, args, { stdio: ["ignore", "pipe", "pipe"] });
  const out = { stdout: "", stderr: "" };
  child.stdout.on("data", (d) => { out.stdout += d; });
  child.stderr.on("data", (d) => { out.stderr += d; });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`dosing-sim did not get ready: ${out.stdout}${out.stderr}`)), 30000);
    const poll = setInterval(() => {
      const m = out.stdout.match(ready);
      if (m) { clearInterval(poll); clearTimeout(timer); resolve({ child, out, exited, match: m }); }
    }, 20);
    exited.then(({ code }) => { clearInterval(poll); clearTimeout(timer); reject(new Error(`dosing-sim ended (${code}): ${out.stderr}`)); });
  });
}

// Runs dosing-sim to its end; resolves with its exit code and output.
export function runSim(args) {
  const child = spawn(env.sim, args, { stdio: ["ignore", "pipe", "pipe"] });
  const out = { stdout: "", stderr: "" };
  child.stdout.on("data", (d) => { out.stdout += d; });
  child.stderr.on("data", (d) => { out.stderr += d; });
  return new Promise((resolve) => child.on("exit", (code) => resolve({ code, ...out })));
}

export const WAIT = { timeout: 30000, polling: 50 };
