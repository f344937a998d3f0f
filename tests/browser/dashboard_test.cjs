// The dashboard in a real browser: Debian's chromium, driven by puppeteer-core, against
// `tethrin-bridge -simulate`. It discovers and connects the demo lumeno, calibrates it on its three
// tiles, scans (the swatch, Lab values and curve must be the ones the service sent), and
// disconnects it. Then a page of a foreign origin tries what any web page can: open the
// WebSocket, and POST command lines with fetch. Nothing may run and the service must stay up.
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
  const service = spawn(exe, ["-simulate", "-port", String(port)], { stdio: ["ignore", "pipe", "pipe"] });
  let serviceOut = "";
  service.stdout.on("data", (d) => { serviceOut += d; });
  service.stderr.on("data", (d) => { serviceOut += d; });
  let exited = null;
  service.on("exit", (code, signal) => { exited = code !== null ? code : signal; });

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "bridge-chromium-"));
  let browser = null;
  let foreign = null;
  try {
    await waitForPort(port, 15000);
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

    const base = `http://127.0.0.1:${port}`;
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
    await new Promise((r) => setTimeout(r, 500));
    check(exited === null, "the service is still running");
    const config = await lineRequest(port, "GETCONFIGURATION");
    check(!config.error_code, "the service still answers");
    check(!/\[RX SERVER\] \{"command":"SHUTDOWN"\}/.test(serviceOut), "no SHUTDOWN line reached the service");
    check(/refused a web request from 127\.0\.0\.1 origin http:\/\/127\.0\.0\.2:/.test(serviceOut),
          "the refusal is logged");
  } finally {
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
