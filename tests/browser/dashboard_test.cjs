// The dashboard in a real browser: Debian's chromium, driven by puppeteer-core, against
// `tethrin-bridge -simulate` on a line port and a web port of their own. It discovers and connects
// the demo lumeno, calibrates it on its three tiles, scans (the swatch, Lab values and curve must be
// the ones the service sent, in reply to the page's own request id), takes no other client's SCAN
// reply for its own, and disconnects it. Ten more tabs open one after another while the first
// stays open, and each loads. Then a page of a foreign origin tries what any web page can: open
// the WebSocket, POST command lines with fetch, and loop https:// fetches at the line port (TLS
// handshakes) for ten seconds. Nothing may run or reach another client, a line client's round
// trip stays near its quiet value, the log file keeps what was logged before, and the service
// stays up.
//
//   node tests/browser/dashboard_test.cjs BUILD/src/app/tethrin-bridge [SCREENSHOT.png]
// puppeteer-core is looked up in $BROWSER_DEPS/node_modules (scripts/test.sh installs it there).
"use strict";

const { spawn } = require("child_process");
const fs = require("fs");
const http = require("http");
const net = require("net");
const os = require("os");
const path = require("path");

const deps = path.resolve(process.env.BROWSER_DEPS || path.join(__dirname, "..", "..", "build", "browser"));
const puppeteer = require(path.join(deps, "node_modules", "puppeteer-core"));

const exe = process.argv[2];
const screenshot = process.argv[3];
const chromium = process.env.CHROMIUM || "/usr/bin/chromium";
const DEMO_LUMENO = "1E0000000002";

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

async function main() {
  if (!exe) throw new Error("usage: dashboard_test.cjs TETHRIN_BRIDGE [SCREENSHOT]");
  const port = await freePort("127.0.0.1");
  const webPort = await freePort("127.0.0.1");
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "bridge-chromium-"));
  const logFile = path.join(profile, "bridge.log");
  const service = spawn(exe, ["-simulate", "-port", String(port), "-web_port", String(webPort), "-log_file", logFile],
                        { stdio: ["ignore", "pipe", "pipe"] });
  let serviceErr = "";
  service.stdout.on("data", (d) => { serviceErr += d; });
  service.stderr.on("data", (d) => { serviceErr += d; });
  const serviceLog = () => { try { return fs.readFileSync(logFile, "latin1"); } catch { return ""; } };
  let exited = null;
  service.on("exit", (code, signal) => { exited = code !== null ? code : signal; });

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
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(String(e)));

    // Every WebSocket message the service sent, as the browser received it.
    const frames = [];
    const cdp = await page.createCDPSession();
    await cdp.send("Network.enable");
    cdp.on("Network.webSocketFrameReceived", (e) => frames.push(e.response.payloadData));

    const base = `http://127.0.0.1:${webPort}`;
    const response = await page.goto(base + "/", { waitUntil: "load" });
    check(response.status() === 200, "GET / answers 200");
    check(response.headers()["content-type"].startsWith("text/html"), "GET / is text/html");
    await page.waitForFunction(() => document.getElementById("tethrin-port").textContent === "SIMULATED", { timeout: 10000 });
    check(true, "the simulated tethrin is shown");

    // Discovery, then connect by keyboard.
    await page.click("#discover-start");
    const row = `#found tr[data-serial="${DEMO_LUMENO}"]`;
    await page.waitForSelector(row, { timeout: 15000 });
    await page.click("#discover-stop");
    await page.focus(`${row} button.connect`);
    await page.keyboard.press("Enter");
    const connected = `#connected tr[data-serial="${DEMO_LUMENO}"]`;
    await page.waitForSelector(connected, { timeout: 20000 });
    const battery = await page.$eval(`${connected} .battery-cell`, (e) => e.textContent);
    const firmware = await page.$eval(`${connected} .firmware-cell`, (e) => e.textContent);
    check(/\d+%/.test(battery), "battery shown: " + battery);
    check(/\d/.test(firmware), "firmware shown: " + firmware);
    await page.select("#scan-serial", DEMO_LUMENO);

    // Guided calibration: the demo lumeno rests on its white tile, then green, then blue.
    for (let i = 0; i < 3; i++) {
      await page.waitForFunction((n) => document.querySelectorAll("#cal-steps li.done").length === n &&
                                        !document.getElementById("cal-next").disabled, { timeout: 20000 }, i);
      await page.click("#cal-next");
    }
    await page.waitForFunction(() => document.querySelector("#cal-result .result"), { timeout: 30000 });
    const calibration = await page.$eval("#cal-result", (e) => e.textContent);
    check(calibration.includes("Calibration succeeded"), "calibration result: " + calibration);
    const tiles = await page.$$eval("#cal-result .tile-checks li", (items) => items.map((i) => i.textContent));
    check(tiles.length === 3 && tiles.every((t) => /^(white|green|blue) tile: ΔE00 \d+\.\d\d \(limit \d\.\d\) ✓ passed$/.test(t)),
          "each tile's ΔE00 against its limit: " + JSON.stringify(tiles));

    // A scan: the swatch, the Lab values and the curve are the ones the service sent.
    await page.select("#illuminant", "d50");
    await page.select("#observer", "2°");
    const before = frames.length;
    const shownBefore = await page.$eval("#swatch", (e) => Number(e.dataset.count || 0));
    await page.click("#scan-button");
    await page.waitForFunction((n) => Number(document.getElementById("swatch").dataset.count || 0) > n,
                               { timeout: 20000 }, shownBefore);
    const scans = frames.slice(before).map((f) => JSON.parse(f)).filter((m) => m.event === "SCAN");
    check(scans.length === 1 && !scans[0].error_code, "one SCAN reply: " + JSON.stringify(scans));
    check(/^dash-[0-9a-f]{8}-\d+$/.test(scans[0].id), "the reply carries the page's own request id: " + scans[0].id);
    const sent = scans[0].payload;
    const shown = await page.evaluate(() => ({
      L: document.getElementById("lab-L").textContent,
      a: document.getElementById("lab-a").textContent,
      b: document.getElementById("lab-b").textContent,
      hex: document.getElementById("hex").textContent,
      swatch: getComputedStyle(document.getElementById("swatch")).backgroundColor,
      points: document.getElementById("curve-line").getAttribute("d").split(/[ML]/).filter((s) => s.trim()).length,
    }));
    check(shown.L === sent.lab.L.toFixed(2) && shown.a === sent.lab.a.toFixed(2) && shown.b === sent.lab.b.toFixed(2),
          `Lab shown ${JSON.stringify(shown)} is the Lab sent ${JSON.stringify(sent.lab)}`);
    check(sent.lab.illuminant === "d50" && sent.lab.observer === "TWO_DEGREE", "the pickers' choice was sent");
    check(shown.hex === sent.hex, "hex shown");
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(sent.hex.substr(i, 2), 16));
    check(shown.swatch === `rgb(${r}, ${g}, ${b})`, `swatch ${shown.swatch} is ${sent.hex}`);
    check(shown.points === sent.curve.length, `curve has ${shown.points} of ${sent.curve.length} points`);
    if (screenshot) await page.screenshot({ path: screenshot });

    // Another client's SCAN (a success, then an error) reaches the page too, but is not its answer.
    watcher = new LineClient(port);
    const shownNow = await page.$eval("#swatch", (e) => Number(e.dataset.count || 0));
    const theirs = await watcher.request("SCAN", { serial: DEMO_LUMENO });
    check(!theirs.reply.error_code, "the other client's scan: " + JSON.stringify(theirs.reply).slice(0, 120));
    const failed = await watcher.request("SCAN", { serial: "CA1000000003" });
    check(failed.reply.error_code, "the other client's failing scan: " + JSON.stringify(failed.reply).slice(0, 120));
    await page.waitForFunction((id) => [...document.querySelectorAll("#log div")].some((d) => d.textContent.includes(id)),
                               { timeout: 10000 }, failed.reply.id);
    const after = await page.evaluate(() => ({
      count: Number(document.getElementById("swatch").dataset.count || 0),
      error: document.getElementById("scan-error").textContent,
    }));
    check(after.count === shownNow && after.error === "", "others' SCAN replies were only logged: " + JSON.stringify(after));

    // Ten more tabs, one after another, while the first stays open: each loads and connects (a
    // browser's preconnects to the web port are never sent anything but HTTP).
    for (let i = 0; i < 10; i++) {
      const tab = await browser.newPage();
      const loaded = await tab.goto(base + "/", { waitUntil: "load" });
      check(loaded.status() === 200, `tab ${i + 2} loads`);
      await tab.waitForFunction(() => document.getElementById("tethrin-port").textContent === "SIMULATED", { timeout: 10000 });
      await tab.close();
    }
    check(pageErrors.length === 0, "no script errors in the first tab: " + pageErrors.join("; "));

    // Disconnect.
    await page.click(`${connected} button.disconnect`);
    await page.waitForFunction((sel) => !document.querySelector(sel), { timeout: 20000 }, connected);
    check(true, "disconnected");
    check(pageErrors.length === 0, "no script errors: " + pageErrors.join("; "));

    // A page of a foreign origin (another address, so another site) tries the port.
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
    check(exited === null, "the service is still running");
    const config = await lineRequest(port, "GETCONFIGURATION");
    check(!config.error_code, "the service still answers");
    const log = serviceLog();
    check(log.includes(`"id":"${marker.reply.id}"`), "the log file still holds what was logged before the flood");
    check(!fs.existsSync(logFile + ".1"), "the log file was not rotated");
    check(!/\[RX SERVER\] \{"command":"SHUTDOWN"/.test(log), "no SHUTDOWN line reached the service");
    check(!/\x16\x03/.test(log), "no raw TLS bytes in the log");
    check((log.match(/refused a connection to the line port from 127\.0\.0\.1: a TLS handshake/g) || []).length === 1,
          "the TLS handshakes are logged once");
    check(/refused a web request from 127\.0\.0\.1 origin http:\/\/127\.0\.0\.2:/.test(log), "the refusal is logged");
  } catch (e) {
    console.error("browser: the service said:\n" + serviceErr + serviceLog().slice(-4000));
    throw e;
  } finally {
    if (watcher) watcher.close();
    if (browser) await browser.close();
    if (foreign) foreign.close();
    service.kill("SIGTERM");
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(`browser: ${checks} checks passed`);
}

main().catch((e) => {
  console.error("browser: FAILED: " + (e && e.stack ? e.stack : e));
  process.exit(1);
});
