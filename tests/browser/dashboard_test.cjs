// The dashboard in a real browser: Debian's chromium, driven by puppeteer-core, against
// `tethrin-bridge -simulate` on a line port and a web port of their own.
//
// A technician's whole session by keyboard alone, at 1280×900: discovery, connect, the three
// calibration tiles, a typed reference with a tolerance, an averaged reading that passes and one
// that fails, the session as CSV and on the clipboard. A second tab shows the same state all along,
// and a tab opened later finds it. The swatch is the one tethrin-cli computes for the same curve.
// No other client's SCAN reply is taken for the page's own, and ten more tabs load. Then the
// service is stopped (the page says so and disables what cannot work) and started again (the page
// rebuilds its state and says to reconnect the lumeno), and the session runs again at 800×600
// with no horizontal scrolling, ending with a disconnect. Then a page of a foreign origin tries
// what any web page can: open the WebSocket, POST command lines with fetch, and loop https://
// fetches at the line port (TLS handshakes) for ten seconds. Nothing may run or reach another
// client, a line client's round trip stays near its quiet value, the log file keeps what was
// logged before, and the service stays up.
//
//   node tests/browser/dashboard_test.cjs BUILD/src/app/tethrin-bridge [SCREENSHOT_DIR]
// tethrin-cli is taken from beside tethrin-bridge. puppeteer-core is looked up in
// $BROWSER_DEPS/node_modules (scripts/test.sh installs it there).
"use strict";

const { spawn, execFileSync } = require("child_process");
const fs = require("fs");
const http = require("http");
const net = require("net");
const os = require("os");
const path = require("path");

const deps = path.resolve(process.env.BROWSER_DEPS || path.join(__dirname, "..", "..", "build", "browser"));
const puppeteer = require(path.join(deps, "node_modules", "puppeteer-core"));

const exe = process.argv[2];
const screenshots = process.argv[3];
const cli = exe ? path.join(path.dirname(exe), "tethrin-cli") : "";
const chromium = process.env.CHROMIUM || "/usr/bin/chromium";
const DEMO_LUMENO = "1E0000000002";
const CIE_DIR = path.join(__dirname, "..", "..", "data", "cie");
// The demo chart's dark skin patch under D50, 2°: the first sample after the three tiles.
const DARK_SKIN = ["38.44", "13.61", "14.53"];

function freePort(host) {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, host, () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1", () => { socket.destroy(); resolve(true); });
      socket.on("error", () => resolve(false));
    });
    if (ok) return;
    if (Date.now() > deadline) throw new Error(`the service did not listen on ${port}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A tethrin-bridge -simulate with its log in a file; `stop()` ends it and waits.
function startService(port, webPort, logFile) {
  const proc = spawn(exe, ["-simulate", "-port", String(port), "-web_port", String(webPort), "-log_file", logFile],
                     { stdio: ["ignore", "pipe", "pipe"] });
  const service = { proc, logFile, said: "", exited: null };
  proc.stdout.on("data", (d) => { service.said += d; });
  proc.stderr.on("data", (d) => { service.said += d; });
  proc.on("exit", (code, signal) => { service.exited = code !== null ? code : signal; });
  service.log = () => { try { return fs.readFileSync(logFile, "latin1"); } catch { return ""; } };
  service.stop = () => new Promise((resolve) => {
    if (service.exited !== null) { resolve(); return; }
    proc.once("exit", () => resolve());
    proc.kill("SIGTERM");
  });
  return service;
}

// A line client that stays connected: sends commands with ids and records everything it hears.
class LineClient {
  constructor(port) {
    this.heard = [];
    this.waiters = new Map();
    this.buffer = "";
    this.next = 0;
    this.ready = new Promise((resolve, reject) => {
      this.socket = net.connect(port, "127.0.0.1", resolve);
      this.socket.on("error", reject);
    });
    this.socket.on("data", (chunk) => {
      this.buffer += chunk;
      let nl;
      while ((nl = this.buffer.indexOf("\n")) >= 0) {
        const line = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        let m = null;
        try { m = JSON.parse(line); } catch { /* recorded as it is */ }
        this.heard.push(m === null ? line : m);
        const waiter = m && this.waiters.get(m.id);
        if (waiter) { this.waiters.delete(m.id); waiter(m); }
      }
    });
  }
  // Sends the command with an id of its own; the reply that carries it back, and how long it took.
  async request(command, parameters) {
    await this.ready;
    const id = "line-" + (++this.next);
    const started = process.hrtime.bigint();
    const reply = new Promise((resolve, reject) => {
      this.waiters.set(id, resolve);
      setTimeout(() => reject(new Error(`no reply to ${command} ${id}`)), 10000);
    });
    this.socket.write(JSON.stringify(parameters ? { command, id, parameters } : { command, id }) + "\n");
    const m = await reply;
    return { reply: m, ms: Number(process.hrtime.bigint() - started) / 1e6 };
  }
  close() { this.socket.destroy(); }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// A plain JSON-lines request on a new connection: proof that the service still answers.
function lineRequest(port, command) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1", () => socket.write(JSON.stringify({ command }) + "\n"));
    let data = "";
    const timer = setTimeout(() => { socket.destroy(); reject(new Error(`no ${command} reply`)); }, 10000);
    socket.on("data", (chunk) => {
      data += chunk;
      for (const line of data.split("\n")) {
        try {
          if (JSON.parse(line).event === command) { clearTimeout(timer); socket.destroy(); resolve(JSON.parse(line)); }
        } catch { /* a partial line */ }
      }
    });
    socket.on("error", reject);
  });
}

let checks = 0;
function check(condition, what) {
  if (!condition) throw new Error("check failed: " + what);
  checks++;
}

// ---- The keyboard: every control is reached with Tab and worked with keys, never clicked. ----

// Tabs forward until `selector` has the focus; fails if it never gets it (not focusable, disabled
// or hidden).
async function tabTo(page, selector) {
  for (let i = 0; i < 120; i++) {
    if (await page.evaluate((s) => !!document.activeElement && document.activeElement.matches(s), selector)) return;
    await page.keyboard.press("Tab");
  }
  throw new Error("Tab never reached " + selector + " (focus on " +
                  await page.evaluate(() => document.activeElement && document.activeElement.outerHTML.slice(0, 80)) + ")");
}
async function press(page, selector, key = "Enter") {
  await tabTo(page, selector);
  await page.keyboard.press(key);
}
async function typeInto(page, selector, text) {
  await tabTo(page, selector);
  await page.keyboard.down("Control");
  await page.keyboard.press("KeyA");
  await page.keyboard.up("Control");
  await page.keyboard.type(text);
}
const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e ? (e.id ? "#" + e.id : e.tagName.toLowerCase() + (e.dataset.serial ? "[" + e.dataset.serial + "]." + e.className : "")) : "";
});
// Polled by time, not by animation frame: a tab in the background draws no frames.
const until = (page, fn, arg, ms = 20000) => page.waitForFunction(fn, { timeout: ms, polling: 50 }, arg);

// No horizontal scrolling, and the values a technician reads are inside the window.
async function fitsWidth(page, what) {
  const fit = await page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const cut = ["lab-L", "lab-a", "lab-b", "hex", "swatch-hex", "verdict", "scan-button"]
      .filter((id) => { const r = document.getElementById(id).getBoundingClientRect(); return r.left < 0 || r.right > width; });
    // Nor does a table run past its panel (the session's verdicts, the Disconnect buttons).
    for (const table of document.querySelectorAll("section table")) {
      const section = table.closest("section");
      const inner = section.getBoundingClientRect().right - parseFloat(getComputedStyle(section).paddingRight);
      if (table.getBoundingClientRect().right > inner + 0.5) cut.push(table.getAttribute("aria-label"));
    }
    return { scroll: document.documentElement.scrollWidth, width, cut };
  });
  check(fit.scroll <= fit.width && fit.cut.length === 0, `${what}: no horizontal overflow ${JSON.stringify(fit)}`);
}

// Discovery, connect, calibration, a reference and two readings, all by keyboard. The service's
// demo lumeno must rest on its white tile (a service just started). Returns the frames of the
// readings' SCAN replies.
async function keyboardSession(page, frames, label) {
  await press(page, "#discover-start");
  const row = `#found tr[data-serial="${DEMO_LUMENO}"]`;
  await page.waitForSelector(`${row} button.connect`, { timeout: 15000 });
  await until(page, () => document.getElementById("discover-start").disabled && !document.getElementById("discover-stop").disabled);
  check(true, `${label}: discovering, Start disabled and Stop enabled`);
  await press(page, "#discover-stop");
  await until(page, () => document.getElementById("discover-stop").disabled);
  check(true, `${label}: Stop disabled once discovery stopped`);

  await press(page, `${row} button.connect`);
  const connected = `#connected tr[data-serial="${DEMO_LUMENO}"]`;
  await page.waitForSelector(connected, { timeout: 20000 });
  await until(page, (r) => !document.querySelector(r + " button"), row);
  check((await text(page, `${row} td:last-child`)) === "connected", `${label}: the found lumeno has no Connect button once connected`);
  check(/\d+%/.test(await text(page, `${connected} .battery-cell`)), `${label}: battery shown`);
  check(/firmware \d/.test(await text(page, `${connected} .firmware-cell`)), `${label}: firmware shown`);
  check(await focused(page) === "#scan-button", `${label}: focus moves to Scan after connecting: ${await focused(page)}`);

  // Calibration: the demo lumeno rests on its white tile, then green, then blue.
  for (let i = 0; i < 3; i++) {
    await until(page, (n) => document.querySelectorAll("#cal-steps li.done").length === n &&
                              !document.getElementById("cal-next").disabled, i);
    await press(page, "#cal-next");
  }
  await page.waitForSelector("#cal-result .outcome", { timeout: 30000 });
  const outcome = await text(page, "#cal-result .outcome");
  check(outcome.includes("Calibration succeeded"), `${label}: calibration result: ${outcome}`);
  const tiles = await page.$$eval("#cal-result tr", (rows) => rows.map((r) => r.textContent));
  check(tiles.length === 3 && tiles.every((t) => /^(white|green|blue) tileΔE00 \d+\.\d\dlimit \d\.\d✓ passed$/.test(t)),
        `${label}: each tile's ΔE00 against its limit: ${JSON.stringify(tiles)}`);
  const readings = await page.$$eval("#cal-steps .reading", (items) => items.map((i) => i.textContent));
  check(readings.every((r) => /^L\* .*\(D65, 10°\)$/.test(r)), `${label}: tiles read under D65, 10°: ${JSON.stringify(readings)}`);
  check(await focused(page) === "#cal-result", `${label}: focus on the calibration result: ${await focused(page)}`);
  await until(page, (c) => document.querySelector(c + " .calibrated-cell").textContent === "calibrated", connected);
  check((await text(page, "#cal-status")).includes("calibrated"), `${label}: the lumeno is shown calibrated`);

  // A typed reference (dark skin under D50, 2°) with a tolerance of 2.
  await typeInto(page, "#ref-L", DARK_SKIN[0]);
  await typeInto(page, "#ref-a", DARK_SKIN[1]);
  await typeInto(page, "#ref-b", DARK_SKIN[2]);
  await typeInto(page, "#tolerance", "2");
  await press(page, "#ref-set");
  check((await text(page, "#ref-desc")).includes(DARK_SKIN.join(",")), `${label}: reference set`);

  // The dark skin patch passes; the next patch, an average of three readings, fails. (The three
  // SCANs leave together, but over the web face the service may read them one by one, and the
  // demo lumeno moves on whenever its LED went off between two: the mean is of the replies, and
  // fails against dark skin whichever patches they read.)
  const before = frames.length;
  await typeInto(page, "#sample-name", "dark skin");
  await press(page, "#scan-button");
  await until(page, () => document.querySelectorAll("#history tr").length === 1);
  check((await text(page, "#verdict")) === "PASS", `${label}: PASS against the reference: ${await text(page, "#verdict-text")}`);
  const firstHex = await text(page, "#hex");
  await typeInto(page, "#readings", "3");
  await typeInto(page, "#sample-name", "light skin");
  await press(page, "#scan-button");
  await until(page, () => document.querySelectorAll("#history tr").length === 2);
  check((await text(page, "#verdict")) === "FAIL", `${label}: FAIL for the next patch: ${await text(page, "#verdict-text")}`);
  check((await text(page, "#spread")).startsWith("Mean of 3 readings"), `${label}: averaged: ${await text(page, "#spread")}`);
  const burst = frames.slice(before).map((f) => JSON.parse(f)).filter((m) => m.event === "SCAN").slice(1);
  const meanL = burst.reduce((sum, m) => sum + m.payload.lab.L / burst.length, 0);
  check(burst.length === 3 && (await text(page, "#lab-L")) === meanL.toFixed(2), `${label}: L* is the mean of the three replies'`);
  check(/^ΔE00 to the previous reading \(#1\): \d+\.\d\d$/.test(await text(page, "#de-prev")), `${label}: ΔE to the previous`);
  await typeInto(page, "#readings", "1");
  const history = await page.$$eval("#history tr", (rows) => rows.map((r) => [...r.children].map((c) => c.textContent.trim())));
  check(history[0][1] === "dark skin" && history[0][7] === "PASS" && history[1][1] === "light skin" && history[1][7] === "FAIL",
        `${label}: the session's history: ${JSON.stringify(history)}`);
  return { scans: frames.slice(before).map((f) => JSON.parse(f)).filter((m) => m.event === "SCAN"), firstHex };
}

async function main() {
  if (!exe) throw new Error("usage: dashboard_test.cjs TETHRIN_BRIDGE [SCREENSHOT_DIR]");
  if (!fs.existsSync(cli)) throw new Error("tethrin-cli is not beside tethrin-bridge: " + cli);
  const port = await freePort("127.0.0.1");
  const webPort = await freePort("127.0.0.1");
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "bridge-chromium-"));
  const downloads = path.join(profile, "downloads");
  fs.mkdirSync(downloads);
  let service = startService(port, webPort, path.join(profile, "bridge.log"));

  let browser = null;
  let foreign = null;
  let watcher = null;
  try {
    await waitForPort(port, 15000);
    await waitForPort(webPort, 15000);
    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      userDataDir: profile,
      args: ["--no-sandbox", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--no-first-run", "--disable-gpu"],
    });
    const base = `http://127.0.0.1:${webPort}`;
    await browser.defaultBrowserContext().overridePermissions(base, ["clipboard-read", "clipboard-write", "clipboard-sanitized-write"]);
    const browserCdp = await browser.target().createCDPSession();
    await browserCdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });

    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    // Every WebSocket message the service sent, as the browser received it.
    const frames = [];
    const cdp = await page.createCDPSession();
    await cdp.send("Network.enable");
    cdp.on("Network.webSocketFrameReceived", (e) => frames.push(e.response.payloadData));

    const response = await page.goto(base + "/", { waitUntil: "load" });
    check(response.status() === 200, "GET / answers 200");
    check(response.headers()["content-type"].startsWith("text/html"), "GET / is text/html");
    await until(page, () => document.getElementById("tethrin-port").textContent === "SIMULATED");
    check(await page.$eval("#scan-button", (e) => e.disabled), "Scan disabled with no lumeno connected");
    check(await page.$eval("#discover-stop", (e) => e.disabled), "Stop disabled when not discovering");

    // A second tab, open all along: it shows what the first one does.
    const second = await browser.newPage();
    await second.setViewport({ width: 1024, height: 768 });
    await second.goto(base + "/", { waitUntil: "load" });
    await until(second, () => document.getElementById("tethrin-port").textContent === "SIMULATED");

    // ---- The session at 1280×900 ----
    await page.bringToFront();
    const { scans, firstHex } = await keyboardSession(page, frames, "1280");
    check(pageErrors.length === 0, "no script errors: " + pageErrors.join("; "));
    await until(second, (s) => !!document.querySelector(`#connected tr[data-serial="${s}"]`) &&
                              !!document.querySelector(`#found tr[data-serial="${s}"]`) &&
                              document.getElementById("discover-stop").disabled, DEMO_LUMENO);
    check(true, "the second tab shows the lumeno found and connected, and discovery stopped");
    const later = await browser.newPage();
    await later.goto(base + "/", { waitUntil: "load" });
    await until(later, (s) => !!document.querySelector(`#connected tr[data-serial="${s}"] .calibrated-cell`), DEMO_LUMENO);
    check(true, "a tab opened later finds the connected lumeno");
    await later.close();

    // The readings are the service's: one SCAN, then three in one burst, each with the page's id.
    check(scans.length === 4 && scans.every((m) => !m.error_code && /^dash-[0-9a-f]{8}-\d+$/.test(m.id)),
          "four SCAN replies with the page's ids: " + JSON.stringify(scans.map((m) => [m.id, m.error_code])));
    const sent = scans[0].payload;
    const first = await page.evaluate(() => ({
      L: document.getElementById("history").rows[0].cells[3].textContent,
      a: document.getElementById("history").rows[0].cells[4].textContent,
      b: document.getElementById("history").rows[0].cells[5].textContent,
    }));
    check(first.L === sent.lab.L.toFixed(2) && first.a === sent.lab.a.toFixed(2) && first.b === sent.lab.b.toFixed(2),
          `the first reading's Lab ${JSON.stringify(first)} is the Lab sent ${JSON.stringify(sent.lab)}`);
    const shown = await page.evaluate(() => ({
      L: document.getElementById("lab-L").textContent,
      a: document.getElementById("lab-a").textContent,
      b: document.getElementById("lab-b").textContent,
      hex: document.getElementById("hex").textContent,
      swatchHex: document.getElementById("swatch-hex").textContent,
      swatch: getComputedStyle(document.getElementById("swatch")).backgroundColor,
      points: document.getElementById("curve-line").getAttribute("d").split(/[ML]/).filter((s) => s.trim()).length,
      meta: document.getElementById("scan-meta").textContent,
    }));
    check(firstHex === sent.hex, `the wire's hex is shown as itself: ${firstHex} for ${sent.hex}`);
    check(/^#[0-9A-F]{6}$/.test(shown.hex), "an average shows the hex of its mean: " + shown.hex);
    check(shown.meta.includes("D50, 2°") && !shown.meta.includes("TWO_DEGREE"), "conditions as a person reads them: " + shown.meta);
    check(shown.points === sent.curve.length, `the curve has ${shown.points} of ${sent.curve.length} points`);
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(shown.swatchHex.substr(i, 2), 16));
    check(shown.swatch === `rgb(${r}, ${g}, ${b})`, `the swatch is painted ${shown.swatchHex}: ${shown.swatch}`);

    // The swatch is tethrin-cli's for the same curve: the page's tables are colorkit's, and the
    // page turns the CLI's own reading into the swatch the CLI printed for it.
    const tables = await page.evaluate(() => CIE);
    const column = (file, name) => {
      const [head, ...rows] = fs.readFileSync(path.join(CIE_DIR, file), "utf8").trim().split("\n").map((l) => l.split(","));
      return rows.map((row) => Number(row[head.indexOf(name)]));
    };
    const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
    check(same(tables.d65, column("illuminants_10nm.csv", "d65")) && same(tables.xbar, column("observer_2deg_10nm.csv", "x")) &&
          same(tables.ybar, column("observer_2deg_10nm.csv", "y")) && same(tables.zbar, column("observer_2deg_10nm.csv", "z")),
          "the page's CIE tables are data/cie's");
    const cliLines = execFileSync(cli, ["--port", String(port), "scan", DEMO_LUMENO, "--json"], { encoding: "utf8" })
      .trim().split("\n").map((l) => JSON.parse(l));
    const reading = cliLines.find((m) => m.event === "Reading").payload;
    const ours = await page.evaluate((c) => { const rgb = swatchOf(c.start, c.step, c.values); return rgb && hexOf(rgb, true); }, reading.curve);
    check(ours === reading.swatch_hex, `the page's swatch ${ours} is tethrin-cli's ${reading.swatch_hex}`);

    // The session as CSV (tethrin-cli's columns) and on the clipboard.
    await press(page, "#export-csv");
    const csvFile = await new Promise((resolve, reject) => {
      const deadline = Date.now() + 10000;
      const look = () => {
        const done = fs.readdirSync(downloads).find((f) => f.endsWith(".csv"));
        if (done) resolve(path.join(downloads, done));
        else if (Date.now() > deadline) reject(new Error("no CSV was downloaded"));
        else setTimeout(look, 50);
      };
      look();
    });
    const csv = fs.readFileSync(csvFile, "utf8").trim().split("\n");
    check(csv[0].startsWith("time,serial,name,illuminant,observer,L*,a*,b*,hex,readings,reference,metric,tolerance,dE,verdict,400,"),
          "CSV header: " + csv[0].slice(0, 120));
    check(csv.length === 3 && /,dark skin,D50,2,.*,1,"38\.44,13\.61,14\.53",de00,2,\d+\.\d{4},PASS,0\./.test(csv[1]) &&
          /,light skin,D50,2,.*,3,"38\.44,13\.61,14\.53",de00,2,\d+\.\d{4},FAIL,0\./.test(csv[2]),
          "the CSV holds the session: " + csv.slice(1).map((l) => l.slice(0, 110)).join(" | "));
    await page.bringToFront();
    await press(page, "#copy-history");
    await until(page, () => document.getElementById("export-state").textContent.startsWith("Table of 2 readings copied"));
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    check(copied.split("\n")[1].split("\t")[1] === "dark skin" && copied.includes("FAIL"), "the table is on the clipboard");
    await fitsWidth(page, "1280×900");
    if (screenshots) {
      await page.evaluate(() => { document.activeElement.blur(); window.scrollTo(0, 0); });
      await page.screenshot({ path: path.join(screenshots, "dashboard-1280.png") });
    }
    await fitsWidth(second, "the second tab at 1024×768");

    // Another client's SCAN (a success, then an error) reaches the page too, but is not its answer.
    watcher = new LineClient(port);
    const shownNow = await page.$eval("#swatch", (e) => Number(e.dataset.count || 0));
    const theirs = await watcher.request("SCAN", { serial: DEMO_LUMENO });
    check(!theirs.reply.error_code, "the other client's scan: " + JSON.stringify(theirs.reply).slice(0, 120));
    const failed = await watcher.request("SCAN", { serial: "CA1000000003" });
    check(failed.reply.error_code, "the other client's failing scan: " + JSON.stringify(failed.reply).slice(0, 120));
    await until(page, (id) => [...document.querySelectorAll("#log div")].some((d) => d.textContent.includes(id)), failed.reply.id);
    const after = await page.evaluate(() => ({
      count: Number(document.getElementById("swatch").dataset.count || 0),
      error: document.getElementById("scan-error").textContent,
    }));
    check(after.count === shownNow && after.error === "", "others' SCAN replies were only logged: " + JSON.stringify(after));
    watcher.close();
    watcher = null;

    // Ten more tabs, one after another, while the first stays open: each loads and connects (a
    // browser's preconnects to the web port are never sent anything but HTTP).
    for (let i = 0; i < 10; i++) {
      const tab = await browser.newPage();
      const loaded = await tab.goto(base + "/", { waitUntil: "load" });
      check(loaded.status() === 200, `tab ${i + 3} loads`);
      await until(tab, () => document.getElementById("tethrin-port").textContent === "SIMULATED", undefined, 10000);
      await tab.close();
    }
    check(pageErrors.length === 0, "no script errors in the first tab: " + pageErrors.join("; "));

    // ---- The service stops: the page says so and disables what cannot work. ----
    await service.stop();
    await until(page, () => document.getElementById("link-status").textContent.includes("unreachable") &&
                            !document.getElementById("notice").hidden);
    const away = await page.evaluate(() => ({
      tethrin: document.getElementById("tethrin-status").textContent,
      dot: document.getElementById("tethrin-dot").className,
      disabled: ["scan-button", "cal-next", "discover-start", "discover-stop"].filter((id) => !document.getElementById(id).disabled),
      rows: document.querySelectorAll("#connected tr").length,
    }));
    check(away.tethrin === "not known" && !away.dot.includes("ok") && away.disabled.length === 0 && away.rows === 0,
          "with the service gone nothing claims to work: " + JSON.stringify(away));

    // ---- It starts again: the page rebuilds its state and says what to do. ----
    const restarted = Date.now();
    service = startService(port, webPort, path.join(profile, "bridge-again.log"));
    for (const tab of [page, second]) {
      await until(tab, () => document.getElementById("notice").textContent.includes("restarted"));
    }
    const back = await page.evaluate(() => ({
      notice: document.getElementById("notice").textContent,
      tethrin: document.getElementById("tethrin-status").textContent,
      rows: document.querySelectorAll("#connected tr").length,
      scan: document.getElementById("scan-button").disabled,
    }));
    check(back.notice === `The service restarted: reconnect your peripheral ${DEMO_LUMENO}.` && back.tethrin === "connected" &&
          back.rows === 0 && back.scan, "after the restart: " + JSON.stringify(back));
    console.log(`browser: the page saw the restarted service ${Date.now() - restarted} ms after it was started`);

    // ---- The session again at 800×600, on the fresh service ----
    await page.bringToFront();
    await page.setViewport({ width: 800, height: 600 });
    await fitsWidth(page, "800×600 after the restart");
    await press(page, "#clear-history");
    await keyboardSession(page, frames, "800");
    await fitsWidth(page, "800×600 with a session");
    // The last reading as the reference: the next patch fails against it.
    await press(page, "#ref-from-last");
    check((await text(page, "#ref-desc")).startsWith("Reference #2 light skin"), "the last reading is the reference");
    await typeInto(page, "#sample-name", "blue sky");
    await press(page, "#scan-button");
    await until(page, () => document.querySelectorAll("#history tr").length === 3);
    check((await text(page, "#verdict")) === "FAIL", "FAIL against the scanned reference");
    check(await page.$eval("#curve-ref", (e) => e.getAttribute("d").startsWith("M")), "the reference's curve is drawn");
    await fitsWidth(page, "800×600 with a scanned reference");
    if (screenshots) {
      await page.evaluate(() => {
        document.activeElement.blur();
        document.getElementById("h-scan").closest("section").scrollIntoView();
        window.scrollBy(0, -10);
      });
      await page.screenshot({ path: path.join(screenshots, "dashboard-800.png") });
    }

    // Disconnect by keyboard: not reported as an error, and the keyboard lands on Connect.
    const connected = `#connected tr[data-serial="${DEMO_LUMENO}"]`;
    await press(page, `${connected} button.disconnect`);
    await until(page, (sel) => !document.querySelector(sel), connected);
    check(await focused(page) === `button[${DEMO_LUMENO}].connect`, "focus on the lumeno's Connect button: " + await focused(page));
    const ended = await page.$$eval("#log div", (lines) => lines.filter((l) => l.textContent.includes('"DeviceDisconnected"')).map((l) => l.className));
    check(ended.length === 1 && ended[0] === "in" && (await text(page, "#scan-error")) === "",
          "a disconnect the user asked for is not an error: " + JSON.stringify(ended));
    check(pageErrors.length === 0, "no script errors: " + pageErrors.join("; "));

    // ---- A page of a foreign origin (another address, so another site) tries the port. ----
    watcher = new LineClient(port);
    const foreignPort = await freePort("127.0.0.2");
    foreign = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end("<!doctype html><title>elsewhere</title>");
    });
    await new Promise((resolve) => foreign.listen(foreignPort, "127.0.0.2", resolve));
    const other = await browser.newPage();
    await other.goto(`http://127.0.0.2:${foreignPort}/`);
    const attempt = await other.evaluate(async (target) => {
      const result = {};
      result.ws = await new Promise((resolve) => {
        const ws = new WebSocket(target.replace("http", "ws") + "/");
        ws.onopen = () => { ws.send('{"command":"SHUTDOWN"}'); resolve("opened"); };
        ws.onerror = () => resolve("refused");
        setTimeout(() => resolve("timeout"), 5000);
      });
      try {
        await fetch(target + "/", { method: "POST", mode: "no-cors", body: '{"command":"SHUTDOWN"}\n' });
        result.noCors = "sent";
      } catch (e) { result.noCors = "failed"; }
      try {
        const r = await fetch(target + "/");
        result.read = "read " + r.status;
      } catch (e) { result.read = "blocked"; }
      return result;
    }, base);
    check(attempt.ws === "refused", "foreign WebSocket refused: " + attempt.ws);
    check(attempt.read === "blocked", "foreign page cannot read the port: " + attempt.read);

    // The same page loops https:// fetches at the line port: each is a TLS handshake there.
    const quiet = [];
    for (let i = 0; i < 30; i++) quiet.push((await watcher.request("GETCONFIGURATION")).ms);
    const marker = await watcher.request("GETCONFIGURATION");
    const heardBefore = watcher.heard.length;
    const flooding = other.evaluate(async (target, ms) => {
      let sent = 0;
      for (const end = Date.now() + ms; Date.now() < end; sent++) {
        try { await fetch(target, { mode: "no-cors" }); } catch { /* refused, as it should be */ }
      }
      return sent;
    }, `https://localhost:${port}/`, 10000);
    const loaded = [];
    let done = false;
    flooding.then(() => { done = true; });
    while (!done) {
      loaded.push((await watcher.request("GETCONFIGURATION")).ms);
      await new Promise((r) => setTimeout(r, 20));
    }
    const fetches = await flooding;
    const heard = watcher.heard.slice(heardBefore);
    const strangers = heard.filter((m) => typeof m !== "object" || !/^line-\d+$/.test(String(m.id)));
    check(fetches > 50, `the page sent ${fetches} https fetches`);
    check(strangers.length === 0, "the flood reached the line client: " + JSON.stringify(strangers.slice(0, 3)));
    const [q, l] = [median(quiet), median(loaded)];
    console.log(`browser: ${fetches} https fetches in 10 s; GETCONFIGURATION round trip median ${q.toFixed(2)} ms quiet, ` +
                `${l.toFixed(2)} ms under the flood (${loaded.length} samples)`);
    // Within twice the quiet value; a millisecond of slack, as the quiet value is a fraction of
    // one on an idle machine and this one is shared.
    check(l <= 2 * q + 1, `round trip under the flood ${l.toFixed(2)} ms, quiet ${q.toFixed(2)} ms`);

    await new Promise((r) => setTimeout(r, 500));
    check(service.exited === null, "the service is still running");
    const config = await lineRequest(port, "GETCONFIGURATION");
    check(!config.error_code, "the service still answers");
    const log = service.log();
    check(log.includes(`"id":"${marker.reply.id}"`), "the log file still holds what was logged before the flood");
    check(!fs.existsSync(service.logFile + ".1"), "the log file was not rotated");
    check(!/\[RX SERVER\] \{"command":"SHUTDOWN"/.test(log), "no SHUTDOWN line reached the service");
    check(!/\x16\x03/.test(log), "no raw TLS bytes in the log");
    check((log.match(/refused a connection to the line port from 127\.0\.0\.1: a TLS handshake/g) || []).length === 1,
          "the TLS handshakes are logged once");
    check(/refused a web request from 127\.0\.0\.1 origin http:\/\/127\.0\.0\.2:/.test(log), "the refusal is logged");
  } catch (e) {
    console.error("browser: the service said:\n" + service.said + service.log().slice(-4000));
    throw e;
  } finally {
    if (watcher) watcher.close();
    if (browser) await browser.close();
    if (foreign) foreign.close();
    await service.stop();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(`browser: ${checks} checks passed`);
}

main().catch((e) => {
  console.error("browser: FAILED: " + (e && e.stack ? e.stack : e));
  process.exit(1);
});
