// Drives Debian's Chromium with playwright-core against `vantrix --serve`: the page loads,
// its bridge answers, events arrive in send order, a wrong token and a foreign Host are
// refused, and closing the window ends the server.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { CHROMIUM_ARGS, CHROMIUM_PATH } from "../support/chromium.mjs";

const uiDir = process.env.VANTRIX_UI_DIR;
const vantrix = process.env.VANTRIX_BIN;
const artefacts = process.env.VANTRIX_ARTEFACTS || os.tmpdir();
const { chromium } = createRequire(path.join(uiDir, "package.json"))("playwright-core");


function hermeticEnv(root) {
  const env = {};
  for (const [k, v] of Object.entries(process.env)) if (!/proxy/i.test(k)) env[k] = v;
  for (const [k, dir] of [["HOME", "home"], ["TMPDIR", "tmp"], ["XDG_DATA_HOME", "data"], ["XDG_CONFIG_HOME", "config"],
                          ["XDG_CACHE_HOME", "cache"], ["VANTRIX_REGISTRY_ROOT", "registry"], ["XDG_RUNTIME_DIR", "runtime"]]) {
    env[k] = path.join(root, dir);
    fs.mkdirSync(env[k], { recursive: true, mode: 0o700 });
  }
  // No session bus and an empty runtime folder: nothing reaches the real user manager.
  delete env.DBUS_SESSION_BUS_ADDRESS;
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return env;
}

/** Starts `vantrix --serve` and resolves with its process and the address it printed. */
function startServer(env) {
  const child = spawn(vantrix, ["--serve"], { env, stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no address within 20 s")), 20000);
    child.once("exit", (code) => reject(new Error(`vantrix --serve exited with ${code}`)));
    readline.createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve({ child, address: line });
    });
  });
}

function waitForExit(child, ms) {
  if (child.exitCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    child.once("exit", (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

/** A raw request, so the Host header is exactly what the test says. */
function rawRequest(port, { method = "GET", pathName = "/", headers = {}, body = "" }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, method, path: pathName, headers, timeout: 5000 }, (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () => resolve({ status: res.statusCode, text }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

test("the page runs in Chromium over the loopback transport", { timeout: 120000 }, async () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "vantrix-browser-"));
  const env = hermeticEnv(root);
  const { child, address } = await startServer(env);
  const userData = fs.mkdtempSync(path.join(root, "chromium-profile-"));
  let context;
  try {
    const url = new URL(address);
    assert.equal(url.hostname, "127.0.0.1");
    assert.match(url.searchParams.get("token"), /^[0-9a-f]{64}$/);
    const port = Number(url.port);
    const token = url.searchParams.get("token");

    // Outside the browser: the contract for other clients.
    const ok = await rawRequest(port, {
      method: "POST", pathName: "/ipc/plugin%3Aapp%7Cversion",
      headers: { Host: `127.0.0.1:${port}`, "X-Vantrix-Token": token, "Content-Type": "application/json" }, body: "{}",
    });
    assert.deepEqual([ok.status, JSON.parse(ok.text)], [200, { ok: "1.2.20" }]);
    const unknown = await rawRequest(port, {
      method: "POST", pathName: "/ipc/no_such_command",
      headers: { Host: `127.0.0.1:${port}`, "X-Vantrix-Token": token }, body: "{}",
    });
    assert.deepEqual(JSON.parse(unknown.text), { error: "Command no_such_command not found" });
    for (const [what, headers] of [
      ["no token", { Host: `127.0.0.1:${port}` }],
      ["wrong token", { Host: `127.0.0.1:${port}`, "X-Vantrix-Token": "0".repeat(64) }],
      ["foreign Host", { Host: `attacker.example:${port}`, "X-Vantrix-Token": token }],
    ]) {
      const r = await rawRequest(port, { method: "POST", pathName: "/ipc/plugin%3Awindow%7Cclose", headers, body: "{}" });
      assert.equal(r.status, 403, what);
    }
    assert.equal((await rawRequest(port, { pathName: "/", headers: { Host: "rebound.example" } })).status, 403);
    assert.equal((await rawRequest(port, { pathName: `/events?token=${"0".repeat(64)}`, headers: { Host: `127.0.0.1:${port}` } })).status, 403);
    assert.equal(child.exitCode, null, "a refused close ran");

    context = await chromium.launchPersistentContext(userData, {
      executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS, env,
    });
    const page = context.pages()[0] ?? (await context.newPage());
    const consoleErrors = [];
    page.on("pageerror", (e) => consoleErrors.push(String(e)));

    await page.goto(address);
    // The home page shows the shell's own version, which came over the bridge.
    await page.getByText("版本: V1.2.20").waitFor({ timeout: 15000 });
    // The token left the address and lives in session storage only.
    assert.equal(new URL(page.url()).searchParams.get("token"), null);
    assert.equal(await page.evaluate(() => sessionStorage.getItem("vantrix.token")), token);
    assert.equal(await page.evaluate(() => localStorage.length), 0);
    // The settings arrived before the page's scripts.
    assert.equal(await page.evaluate(() => typeof window.__VANTRIX_SETTINGS__?.cdnBaseUrl), "string");
    await page.screenshot({ path: path.join(artefacts, "browser-serve.png") });

    // invoke through the page's own bridge.
    assert.equal(await page.evaluate(() => window.__VANTRIX_BRIDGE__.transportKind()), "http");
    assert.equal(await page.evaluate(() => window.__VANTRIX_BRIDGE__.invoke("plugin:app|version")), "1.2.20");
    assert.equal(await page.evaluate(() => window.__VANTRIX_BRIDGE__.invoke("get_app_version")), "1.2.20");
    assert.equal(await page.evaluate(() => window.__VANTRIX_BRIDGE__.invoke("plugin:window|is_maximized", { label: "main" })), false);
    assert.equal(
      await page.evaluate(() => window.__VANTRIX_BRIDGE__.invoke("greet", {}).catch((e) => `rejected: ${e}`)),
      "rejected: command greet missing required key name",
    );

    // Events sent one after the other arrive in that order, each exactly once.
    const received = await page.evaluate(async () => {
      const bridge = window.__VANTRIX_BRIDGE__;
      const got = [];
      const stop = await bridge.listen("test:ping", (e) => got.push(e.payload));
      for (let n = 0; n < 25; n++) await bridge.invoke("plugin:event|emit", { event: "test:ping", payload: { n, text: `第${n}条 "引号"\n换行` } });
      for (let i = 0; i < 100 && got.length < 25; i++) await new Promise((r) => setTimeout(r, 50));
      await stop();
      await bridge.invoke("plugin:event|emit", { event: "test:ping", payload: { n: 99 } });
      await new Promise((r) => setTimeout(r, 300));
      return got;
    });
    assert.deepEqual(received, Array.from({ length: 25 }, (_, n) => ({ n, text: `第${n}条 "引号"\n换行` })));

    // The browser's own view of a wrong token; a foreign Host was refused above,
    // and localhost on the server's own port is the same page as 127.0.0.1.
    const refused = await page.evaluate(async () => {
      const r = await fetch("/ipc/plugin%3Aapp%7Cversion", { method: "POST", headers: { "X-Vantrix-Token": "0".repeat(64) }, body: "{}" });
      return r.status;
    });
    assert.equal(refused, 403);
    const foreign = await context.newPage();
    const response = await foreign.goto(`http://localhost:${port}/`);
    assert.equal(response.status(), 200);
    assert.equal(response.headers()["x-frame-options"], "DENY");
    await foreign.close();

    assert.deepEqual(consoleErrors, []);
    // Closing the window ends the server.
    assert.equal(await page.evaluate(() => window.__VANTRIX_BRIDGE__.invoke("plugin:window|close", { label: "main" })), null);
    assert.equal(await waitForExit(child, 10000), 0);
  } finally {
    if (context) await context.close();
    if (child.exitCode === null) {
      child.kill("SIGTERM");
      await waitForExit(child, 5000);
    }
    fs.rmSync(root, { recursive: true, force: true });
  }
});
