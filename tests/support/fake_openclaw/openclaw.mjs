#!/usr/bin/env node
// A scripted stand-in for OpenClaw's command line (see README.md beside it). It answers the
// commands Vantrix runs the way the real package does on these machines, writes the same
// configuration entries, and lets tests steer every outcome through environment variables.
// Built-in modules only; runs under Node.js 18 and later.

import { spawn, spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const env = process.env;
const argv = process.argv.slice(2);
const style = env.FAKE_OPENCLAW_STYLE === "2026.3.1" ? "2026.3.1" : "2026.9.6";
const newer = style === "2026.9.6";

const home = env.HOME || os.homedir();
const stateDir = path.join(home, ".openclaw");
const configPath = path.join(stateDir, "openclaw.json");
const profilesPath = path.join(stateDir, "fake-auth-profiles.json");
const DEFAULT_PORT = 18789;

// ---- helpers ---------------------------------------------------------------------------

function recordCall() {
  if (!env.FAKE_OPENCLAW_CALLS) return;
  const line = JSON.stringify({ argv, cwd: process.cwd(), path: env.PATH ?? null, pid: process.pid });
  fs.appendFileSync(env.FAKE_OPENCLAW_CALLS, line + "\n");
}

// A helper process of this run, in its process group, as npm's and node's own children are:
// its id and the run's own go to the file the switch names.
function startHelper() {
  if (!env.FAKE_OPENCLAW_HELPER_PIDS) return;
  // One that ignores SIGHUP, as a program run under nohup does.
  const helper =
    env.FAKE_OPENCLAW_HELPER_IGNORES_HUP === "1"
      ? spawn("sh", ["-c", "trap '' HUP; exec sleep 300"], { stdio: "ignore" })
      : spawn("sleep", ["300"], { stdio: "ignore" });
  helper.unref();
  fs.writeFileSync(env.FAKE_OPENCLAW_HELPER_PIDS, JSON.stringify({ pid: process.pid, helper: helper.pid }) + "\n");
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function isObject(v) {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

function readJson(file, fallback) {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch {
    return fallback;
  }
}

function writeJsonAtomic(file, value) {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  const tmp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, JSON.stringify(value, null, 2) + "\n", { mode: 0o600 });
  fs.renameSync(tmp, file);
}

function configuredPort() {
  const port = readJson(configPath, {})?.gateway?.port;
  return Number.isInteger(port) && port >= 0 && port <= 65535 ? port : DEFAULT_PORT;
}

function pidFile(port) {
  return path.join(stateDir, `fake-gateway-${port}.pid`);
}

function tcpReachable(port, timeoutMs = 300) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    const done = (ok) => {
      socket.destroy();
      resolve(ok);
    };
    socket.setTimeout(timeoutMs, () => done(false));
    socket.once("connect", () => done(true));
    socket.once("error", () => done(false));
  });
}

// A command's outcome, steered by FAKE_OPENCLAW_<NAME>_{STDOUT,STDERR,EXIT,DELAY_MS}.
class Outcome {
  constructor(name) {
    this.name = name;
    this.out = [];
    this.err = [];
    this.code = 0;
  }
  switchValue(key) {
    return env[`FAKE_OPENCLAW_${this.name}_${key}`];
  }
  // A non-zero exit switch makes the command fail before it does anything.
  forcedFailure() {
    const code = this.switchValue("EXIT");
    return code !== undefined && Number(code) !== 0;
  }
  log(line) {
    this.out.push(line);
  }
  error(line) {
    this.err.push(line);
  }
  finish(code = this.code) {
    const stdout = this.switchValue("STDOUT");
    const stderr = this.switchValue("STDERR");
    if (stdout !== undefined || stderr !== undefined) {
      process.stdout.write(stdout ?? "");
      process.stderr.write(stderr ?? "");
    } else {
      if (this.out.length) process.stdout.write(this.out.join("\n") + "\n");
      if (this.err.length) process.stderr.write(this.err.join("\n") + "\n");
    }
    const forced = this.switchValue("EXIT");
    process.exitCode = forced !== undefined ? Number(forced) : code;
  }
}

async function begin(name) {
  const outcome = new Outcome(name);
  const delay = Number(outcome.switchValue("DELAY_MS") ?? 0);
  if (delay > 0) await sleep(delay);
  return outcome;
}

function unknownOption(outcome, command, option) {
  if (newer) {
    outcome.error(`OpenClaw does not recognize option "${option}".`);
    outcome.error(`Try: openclaw ${command} --help`);
  } else {
    outcome.error(`error: unknown option '${option}'`);
  }
  outcome.finish(1);
}

function unknownCommand(outcome, command) {
  outcome.error(newer ? `OpenClaw does not recognize command "${command}".` : `error: unknown command '${command}'`);
  outcome.finish(1);
}

// ---- --version -------------------------------------------------------------------------

async function version() {
  const o = await begin("VERSION");
  o.log(newer ? "OpenClaw 2026.9.6 (fake000)" : "2026.3.1");
  o.finish(0);
}

// ---- onboard ---------------------------------------------------------------------------

const ONBOARD_VALUE_OPTIONS = new Set([
  "--mode", "--auth-choice", "--gateway-port", "--gateway-bind", "--daemon-runtime", "--secret-input-mode",
  "--custom-api-key", "--custom-base-url", "--custom-model-id", "--custom-compatibility", "--custom-provider-id",
  "--gateway-token", "--reset-scope", "--workspace", "--zai-api-key", "--openai-api-key", "--anthropic-api-key",
  "--deepseek-api-key",
]);
const ONBOARD_FLAGS = new Set([
  "--non-interactive", "--accept-risk", "--skip-skills", "--install-daemon", "--skip-health", "--reset",
]);

function customProviderId(baseUrl) {
  try {
    const url = new URL(baseUrl);
    const host = url.hostname.toLowerCase().replace(/[^a-z0-9]+/g, "-");
    return url.port ? `custom-${host}-${url.port}` : `custom-${host}`;
  } catch {
    return "custom";
  }
}

function primaryProvider(config) {
  const primary = config?.agents?.defaults?.model?.primary;
  return typeof primary === "string" ? primary.split("/")[0] : undefined;
}

function savedSetupProfile(providerId, key) {
  const store = readJson(profilesPath, { profiles: {} });
  const id = `${providerId}:setup-${crypto.randomUUID()}`;
  store.profiles[id] = { provider: providerId, mode: "api_key", setup: true, key };
  writeJsonAtomic(profilesPath, store);
  return id;
}

async function onboard(args) {
  const o = await begin("ONBOARD");
  const opts = {};
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    if (ONBOARD_FLAGS.has(a)) opts[a] = true;
    else if (ONBOARD_VALUE_OPTIONS.has(a) && i + 1 < args.length) opts[a] = args[++i];
    else return unknownOption(o, "onboard", a);
  }
  if (o.forcedFailure()) {
    o.error("Error: onboarding failed");
    return o.finish(1);
  }
  if (!opts["--non-interactive"] || !opts["--accept-risk"]) {
    o.error("Non-interactive onboarding requires --non-interactive and --accept-risk.");
    return o.finish(1);
  }
  const port = Number(opts["--gateway-port"] ?? DEFAULT_PORT);
  if (!Number.isInteger(port) || port < 1 || port > 65535) {
    o.error(`Invalid --gateway-port: ${opts["--gateway-port"]}`);
    return o.finish(1);
  }

  const existed = fs.existsSync(configPath);
  const config = opts["--reset"] ? {} : readJson(configPath, {});
  const choice = opts["--auth-choice"] ?? "skip";
  // As OpenClaw does: without the option, a custom provider's key comes from CUSTOM_API_KEY,
  // Z.AI's from ZAI_API_KEY and then its older spelling Z_AI_API_KEY.
  const key = choice === "custom-api-key" ? (opts["--custom-api-key"] ?? (process.env.CUSTOM_API_KEY || undefined))
            : choice.startsWith("zai-") ? (opts["--zai-api-key"] ?? (process.env.ZAI_API_KEY || process.env.Z_AI_API_KEY || undefined))
            : opts[`--${choice}`];

  let providerId;
  if (choice === "custom-api-key") {
    const baseUrl = opts["--custom-base-url"];
    const modelId = opts["--custom-model-id"];
    if (!baseUrl || !modelId) {
      o.error("Custom provider requires --custom-base-url and --custom-model-id.");
      return o.finish(1);
    }
    providerId = opts["--custom-provider-id"] ?? customProviderId(baseUrl);
    // The newer version refuses to replace the credential of a provider already in use.
    const current = config?.models?.providers?.[providerId];
    if (newer && key !== undefined && (current?.apiKey || primaryProvider(config) === providerId)) {
      const profile = savedSetupProfile(providerId, key);
      o.error("Replacement credential saved but inactive. Your connection is unchanged. Test and activate it with:");
      o.error(`openclaw models auth activate ${profile} --agent main`);
      return o.finish(1);
    }
  }

  const workspace = opts["--workspace"] ?? path.join(stateDir, "workspace");
  fs.mkdirSync(workspace, { recursive: true });
  if (!fs.existsSync(path.join(workspace, "AGENTS.md"))) fs.writeFileSync(path.join(workspace, "AGENTS.md"), "# Agents\n");
  fs.mkdirSync(path.join(stateDir, "agents", "main", "sessions"), { recursive: true });

  const gateway = isObject(config.gateway) ? config.gateway : {};
  const token = opts["--gateway-token"] ?? gateway?.auth?.token ?? crypto.randomBytes(24).toString("hex");
  config.gateway = {
    ...gateway,
    mode: opts["--mode"] ?? "local",
    auth: { mode: "token", token },
    port,
    bind: opts["--gateway-bind"] ?? "loopback",
    tailscale: { mode: "off" },
  };
  config.agents = isObject(config.agents) ? config.agents : {};
  config.agents.defaults = isObject(config.agents.defaults) ? config.agents.defaults : {};
  config.agents.defaults.workspace = workspace;
  if (choice === "custom-api-key") {
    const modelId = opts["--custom-model-id"];
    const compatibility = opts["--custom-compatibility"] ?? "openai";
    config.models = isObject(config.models) ? config.models : { mode: "merge" };
    config.models.providers = isObject(config.models.providers) ? config.models.providers : {};
    const provider = {
      baseUrl: opts["--custom-base-url"],
      api: compatibility === "anthropic" ? "anthropic-messages" : "openai-completions",
      models: [
        {
          id: modelId,
          name: `${modelId} (Custom Provider)`,
          contextWindow: 128000,
          maxTokens: 4096,
          input: ["text"],
          cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 },
          reasoning: false,
        },
      ],
    };
    if (key !== undefined) provider.apiKey = key;
    config.models.providers[providerId] = provider;
    config.agents.defaults.model = { primary: `${providerId}/${modelId}` };
    config.agents.defaults.models = { ...(config.agents.defaults.models ?? {}), [`${providerId}/${modelId}`]: {} };
  } else if (choice !== "skip") {
    config.agents.defaults.model = { primary: `${choice.replace(/-api-key$|-coding-cn$/, "")}/default` };
    // A provider plugin's key goes to OpenClaw's credential store, not into openclaw.json.
    if (key !== undefined) {
      const store = readJson(profilesPath, { profiles: {} });
      store.profiles[`${choice.replace(/-api-key$|-coding-cn$/, "")}:default`] = { mode: "api_key", key };
      writeJsonAtomic(profilesPath, store);
    }
  }
  config.wizard = { lastRunCommand: "onboard", lastRunMode: "local", lastRunVersion: style };

  if (existed) fs.copyFileSync(configPath, `${configPath}.bak`);
  writeJsonAtomic(configPath, config);
  if (!newer && existed && config.models?.providers) {
    writeJsonAtomic(path.join(stateDir, "agents", "main", "agent", "models.json"), { providers: config.models.providers });
  }
  o.log("Workspace OK: ~/.openclaw/workspace");
  o.log("Sessions OK: ~/.openclaw/agents/main/sessions");
  o.log("Updated config: ~/.openclaw/openclaw.json");
  if (existed) o.log("  Backup: ~/.openclaw/openclaw.json.bak");

  if (opts["--install-daemon"] && env.FAKE_OPENCLAW_DAEMON && !installService(o, port)) return o.finish(1);
  if (!opts["--skip-health"] && !(await tcpReachable(port))) {
    o.error(newer ? `Gateway did not become reachable at ws://127.0.0.1:${port}.`
                  : "Error: gateway closed (1006 abnormal closure (no close frame)): no close reason");
    return o.finish(1);
  }
  o.finish(0);
}

// ---- doctor ----------------------------------------------------------------------------

async function doctor(args) {
  const o = await begin("DOCTOR");
  for (const a of args) if (a !== "--non-interactive" && a !== "--fix") return unknownOption(o, "doctor", a);
  const port = configuredPort();
  const reachable = await tcpReachable(port);
  if (env.FAKE_OPENCLAW_DOCTOR_MARKS === "1") {
    o.log(fs.existsSync(configPath) ? "✓ Config file valid" : "✗ Config file missing");
    o.log(reachable ? `✓ Gateway reachable on port ${port}` : `✗ Gateway not reachable on port ${port}`);
    o.log("⚠️ 30 skills are missing binaries");
    o.log("  Node.js: " + process.version);
    return o.finish(0);
  }
  o.log("┌  OpenClaw doctor");
  o.log("│");
  o.log("◇  State integrity ─────────────────────────────────────────────╮");
  o.log("│                                                                │");
  o.log("│  - OAuth dir not present (~/.openclaw/credentials). Skipping   │");
  o.log("│    create because no WhatsApp/pairing channel config is active.│");
  o.log("│                                                                │");
  o.log("├────────────────────────────────────────────────────────────────╯");
  if (newer) {
    o.log("[warning] core/doctor/node-hosting-preconditions gateway.bind - Gateway is only bound to loopback.");
  }
  o.log("│");
  o.log("◇  Gateway ─────────────────────────────────────────────────────╮");
  o.log(reachable ? `│  Gateway reachable at ws://127.0.0.1:${port}` : `│  Gateway not running on port ${port}`);
  o.log("├────────────────────────────────────────────────────────────────╯");
  o.log("│");
  if (newer && args.includes("--fix")) copyKeysToStore(o);
  o.log("└  Doctor complete.");
  o.finish(0);
}

// `doctor --fix` of the newer version: each provider's key of openclaw.json is copied into the
// credential store as "<provider>:default", which from then on comes before openclaw.json.
function copyKeysToStore(o) {
  const config = readJson(configPath, {});
  const providers = isObject(config?.models?.providers) ? config.models.providers : {};
  const store = readJson(profilesPath, { profiles: {} });
  let n = 0;
  for (const [id, p] of Object.entries(providers)) {
    if (typeof p?.apiKey !== "string" || store.profiles[`${id}:default`]) continue;
    store.profiles[`${id}:default`] = { provider: id, mode: "api_key", key: p.apiKey };
    n++;
  }
  if (n === 0) return;
  writeJsonAtomic(profilesPath, store);
  o.log(`│  Moved ${n} provider key(s) into the credential store.`);
}

// ---- gateway ---------------------------------------------------------------------------

// The worker of FAKE_OPENCLAW_GATEWAY_WORKER: a plain node (its command line shows no OpenClaw)
// in a session of its own, with a helper of its own in another one; it writes both process ids
// to a file, then serves HTTP on the port after the listen delay.
const WORKER_SOURCE = `
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const [port, delay, lifetime, file] = process.argv.slice(1);
const helper = spawn("sleep", [String(Math.ceil(Number(lifetime) / 1000))], { detached: true, stdio: "ignore" });
fs.writeFileSync(file, JSON.stringify({ worker: process.pid, helper: helper.pid }));
setTimeout(() => process.exit(0), Number(lifetime));
setTimeout(() => {
  http.createServer((req, res) => res.end("<!doctype html><title>OpenClaw Control</title>")).listen(Number(port), "127.0.0.1");
}, Number(delay));
`;

function workerFile(port) {
  return path.join(stateDir, `fake-gateway-${port}.worker.json`);
}

async function gatewayRun(args) {
  const o = await begin("GATEWAY");
  let portOption;
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    if (a === "--port" && i + 1 < args.length) portOption = Number(args[++i]);
    else if (a !== "--allow-unconfigured" && a !== "run") return unknownOption(o, "gateway", a);
  }
  if (o.forcedFailure()) {
    o.error("Gateway failed to start");
    return o.finish(1);
  }
  // The port is read once: like the newer version, a running gateway never moves to a port
  // written into the configuration later. "--port" (the service's command line) wins.
  const port = Number.isInteger(portOption) ? portOption : configuredPort();
  // Like the real gateway, which renames its process so that its command line no longer
  // names the entry script.
  if (env.FAKE_OPENCLAW_GATEWAY_TITLE) process.title = env.FAKE_OPENCLAW_GATEWAY_TITLE;
  const status = Number(env.FAKE_OPENCLAW_GATEWAY_STATUS ?? 200);
  // Like the newer version on a loaded machine: the port accepts connections a while before
  // requests are answered.
  const silent = Number(env.FAKE_OPENCLAW_GATEWAY_SILENT_MS ?? 0);
  let listenedAt = 0;
  const server = http.createServer((req, res) => {
    if (Date.now() - listenedAt < silent) return;
    if (req.url === "/healthz") {
      res.writeHead(200, { "content-type": "application/json" });
      return res.end('{"ok":true,"status":"live"}');
    }
    res.writeHead(status, { "content-type": "text/html" });
    res.end("<!doctype html><title>OpenClaw Control</title>");
  });
  const stop = () => {
    server.close();
    try {
      fs.unlinkSync(pidFile(port));
    } catch {}
    process.exit(0);
  };
  process.on("SIGTERM", env.FAKE_OPENCLAW_GATEWAY_IGNORE_TERM === "1" ? () => {} : stop);
  process.on("SIGINT", stop);
  const lifetime = Number(env.FAKE_OPENCLAW_GATEWAY_LIFETIME_MS ?? 120000);
  setTimeout(stop, lifetime);
  const delay = Number(env.FAKE_OPENCLAW_GATEWAY_LISTEN_DELAY_MS ?? 0);
  if (env.FAKE_OPENCLAW_GATEWAY_WORKER === "1") {
    // A supervisor: the port is the worker's; ending this process leaves the worker running.
    fs.mkdirSync(stateDir, { recursive: true });
    fs.writeFileSync(pidFile(port), String(process.pid));
    spawn(process.execPath, ["-e", WORKER_SOURCE, String(port), String(delay), String(lifetime), workerFile(port)], {
      detached: true,
      stdio: "ignore",
    }).unref();
    return;
  }
  server.once("error", (e) => {
    process.stderr.write(`Gateway failed to listen on 127.0.0.1:${port}: ${e.message}\n`);
    process.exit(1);
  });
  if (delay > 0) await sleep(delay);
  // Written before the port opens, so whoever sees the port can find the process.
  fs.mkdirSync(stateDir, { recursive: true });
  fs.writeFileSync(pidFile(port), String(process.pid));
  server.listen(port, "127.0.0.1", () => {
    listenedAt = Date.now();
    process.stdout.write(`listening on ws://127.0.0.1:${port}\n`);
  });
}

// Whether the process has ended (gone, or a zombie its parent has not reaped yet).
function processEnded(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return true;
  }
  try {
    return /^State:\s*Z/m.test(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
  } catch {
    return true;
  }
}

// Like a service manager's stop, a stop returns once the gateway is gone and its port closed
// (bounded: a gateway that outlives the wait is left to the caller's own check).
async function awaitGatewayGone(pid, port) {
  for (let i = 0; i < 200; i++) {
    if (processEnded(pid) && !(await tcpReachable(port, 100))) return;
    await sleep(50);
  }
}

async function gatewayStop(args) {
  const o = await begin("STOP");
  for (const a of args) if (a !== "--force") return unknownOption(o, "gateway stop", a);
  const port = configuredPort();
  const pid = Number(readJson(pidFile(port), 0));
  if (env.FAKE_OPENCLAW_STOP_SERVICE === "1") {
    // An installed service: stopping it ends the gateway.
    if (pid > 0) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
      try {
        fs.unlinkSync(pidFile(port));
      } catch {}
      await awaitGatewayGone(pid, port);
    }
    o.log("Stopped systemd service: openclaw-gateway.service");
    return o.finish(0);
  }
  if (!newer) {
    o.error("Gateway service not loaded.");
    return o.finish(1);
  }
  if (!args.includes("--force")) {
    o.error("This stops the operator's running gateway service. Use an isolated dev gateway (openclaw gateway run --dev, or --profile <name> with a free port) for testing, or re-run with --force if you really mean it.");
    return o.finish(1);
  }
  if (env.FAKE_OPENCLAW_STOP_PRIVATE_HOME === "1") {
    // HOME is not the account's home: the newer version manages no service then.
    o.error("[openclaw] The CLI command failed.");
    o.error("[openclaw] Reason: service management skipped: non-default state dir or config path. Rerun with HOME set to the OS account home, without OPENCLAW_HOME, and with OPENCLAW_STATE_DIR and OPENCLAW_CONFIG_PATH either unset or pointing at the canonical paths for that account home and profile to stop the gateway.");
    return o.finish(1);
  }
  // In the account's home, for a gateway started by hand: SIGTERM to the gateway on the port.
  if (pid > 0) {
    try {
      process.kill(pid, "SIGTERM");
      o.log(`Gateway stop signal sent to unmanaged process on port ${port}: ${pid}.`);
      await awaitGatewayGone(pid, port);
      return o.finish(0);
    } catch {}
  }
  if (await tcpReachable(port)) {
    o.error(`Port ${port} is in use but the owning process could not be identified. Run openclaw gateway status --deep to diagnose.`);
    return o.finish(1);
  }
  o.log("Gateway service not loaded.");
  o.finish(0);
}

// ---- the background service ----------------------------------------------------------------

const UNIT = "openclaw-gateway.service";

function unitFile() {
  return path.join(home, ".config", "systemd", "user", UNIT);
}

function systemctl(...args) {
  return spawnSync("systemctl", ["--user", ...args], { encoding: "utf8" });
}

// Writes the unit as 2026.9.6 does and (re)starts it through the service manager. The node of
// ExecStart is FAKE_OPENCLAW_SERVICE_NODE, else the node this runs on as it was invoked.
function installService(o, port) {
  if (env.FAKE_OPENCLAW_DAEMON === "fail") {
    o.error(
      "Gateway service install failed: System systemd ownership for openclaw-gateway.service could not be verified: Failed to connect to bus: No such file or directory",
    );
    o.error("Refusing to create or activate a user systemd unit without a verified system bus.");
    return false;
  }
  if (env.FAKE_OPENCLAW_DAEMON === "unavailable") {
    o.error(
      "Systemd user services are unavailable; skipping service install. Use a direct shell run (`openclaw gateway run`) or rerun without --install-daemon on this session.",
    );
    o.error("Gateway service install is unavailable because systemd user services are not reachable in this Linux session.");
    o.error("Fix: rerun without `--install-daemon` for one-shot setup, or enable a working user-systemd session and retry.");
    return false;
  }
  // An install that reports success but leaves the unit as it was (on its old port).
  if (env.FAKE_OPENCLAW_INSTALL_KEEP_UNIT === "1" && fs.existsSync(unitFile())) {
    o.log(`Installed systemd service: ${unitFile()}`);
    return true;
  }
  const node = env.FAKE_OPENCLAW_SERVICE_NODE || process.argv0;
  const script = path.join(path.dirname(new URL(import.meta.url).pathname), "dist", "index.js");
  fs.mkdirSync(path.dirname(unitFile()), { recursive: true });
  if (fs.existsSync(unitFile())) fs.copyFileSync(unitFile(), `${unitFile()}.bak`);
  fs.writeFileSync(
    unitFile(),
    [
      "[Unit]",
      "Description=OpenClaw Gateway",
      "",
      "[Service]",
      `ExecStart=${node} --max-old-space-size=8192 ${script} gateway --port ${port}`,
      "Restart=always",
      "RestartSec=5",
      `Environment=OPENCLAW_GATEWAY_PORT=${port}`,
      "",
      "[Install]",
      "WantedBy=default.target",
      "",
    ].join("\n"),
  );
  for (const args of [["daemon-reload"], ["enable", UNIT], ["restart", UNIT]]) {
    const r = systemctl(...args);
    if (r.status !== 0) {
      o.error(`Gateway service install failed: systemctl --user ${args.join(" ")}: ${(r.stderr || r.error?.message || "").trim()}`);
      return false;
    }
  }
  o.log(`Installed systemd service: ${unitFile()}`);
  return true;
}

async function gatewayInstall(args) {
  const o = await begin("INSTALL");
  let port = configuredPort();
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    if (a === "--port" && i + 1 < args.length) port = Number(args[++i]);
    else if (a === "--runtime" && i + 1 < args.length) i++;
    else if (a !== "--force") return unknownOption(o, "gateway install", a);
  }
  if (o.forcedFailure()) {
    o.error("Gateway install failed");
    return o.finish(1);
  }
  o.finish(installService(o, port) ? 0 : 1);
}

// ---- config ----------------------------------------------------------------------------

function applyPatch(target, patch, at, replacePaths, counter) {
  for (const [k, v] of Object.entries(patch)) {
    const p = at ? `${at}.${k}` : k;
    if (v === null) {
      if (k in target) {
        delete target[k];
        counter.n++;
      }
      continue;
    }
    if (isObject(v) && isObject(target[k]) && !replacePaths.has(p)) {
      applyPatch(target[k], v, p, replacePaths, counter);
      continue;
    }
    if (Array.isArray(v) && Array.isArray(target[k]) && /^models\.providers\.[^.]+\.models$/.test(p) && !replacePaths.has(p)) {
      const removed = target[k].filter((e) => !v.some((n) => n?.id === e?.id)).map((e) => e?.id);
      if (removed.length) {
        throw new Error(`Refusing to replace ${p}; it would remove existing entries: ${removed.join(", ")}. Use --merge to merge by id or --replace to replace intentionally.`);
      }
    }
    target[k] = structuredClone(v);
    counter.n++;
  }
}

async function config(args) {
  const o = await begin("CONFIG");
  const [sub, ...rest] = args;
  if (sub === "validate") {
    const doc = readJson(configPath, undefined);
    if (!isObject(doc)) {
      o.error("Config invalid: ~/.openclaw/openclaw.json");
      return o.finish(1);
    }
    o.log("Config valid: ~/.openclaw/openclaw.json");
    return o.finish(0);
  }
  if (sub === "file") {
    o.log(configPath);
    return o.finish(0);
  }
  if (sub !== "patch" || !newer) return unknownCommand(o, sub ?? "");
  let file;
  const replacePaths = new Set();
  let dryRun = false;
  for (let i = 0; i < rest.length; i++) {
    const a = rest[i];
    if (a === "--file" && i + 1 < rest.length) file = rest[++i];
    else if (a === "--replace-path" && i + 1 < rest.length) replacePaths.add(rest[++i]);
    else if (a === "--dry-run") dryRun = true;
    else return unknownOption(o, "config patch", a);
  }
  if (o.forcedFailure()) {
    o.error("Config patch failed");
    return o.finish(1);
  }
  let patch;
  try {
    patch = JSON.parse(fs.readFileSync(file, "utf8"));
  } catch (e) {
    o.error(`Could not read the patch: ${e.message}`);
    return o.finish(1);
  }
  const doc = readJson(configPath, {});
  const counter = { n: 0 };
  try {
    applyPatch(doc, patch, "", replacePaths, counter);
  } catch (e) {
    o.error(e.message);
    return o.finish(1);
  }
  if (!dryRun) writeJsonAtomic(configPath, doc);
  o.log(`Applied ${counter.n} config update(s). Change will apply without restarting the gateway.`);
  o.finish(0);
}

// ---- models auth ------------------------------------------------------------------------

function optionValue(args, name) {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : undefined;
}

function positionals(args) {
  const out = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "--agent" || args[i] === "--provider") i++;
    else if (!args[i].startsWith("--")) out.push(args[i]);
  }
  return out;
}

async function authLogout(args) {
  const o = await begin("LOGOUT");
  const store = readJson(profilesPath, { profiles: {} });
  const id = positionals(args)[0];
  if (!id || !store.profiles[id]) {
    o.error(`Auth profile not found: ${id ?? ""}`);
    return o.finish(1);
  }
  delete store.profiles[id];
  writeJsonAtomic(profilesPath, store);
  o.log(`Removed auth profile: ${id}`);
  o.finish(0);
}

// Like the newer version: the saved key is tried once against the provider (here: a key ending
// in "-401" fails), then moved out of openclaw.json into the store and pinned to the agent's model.
async function authActivate(args) {
  const o = await begin("ACTIVATE");
  const [id, ...extra] = positionals(args);
  if (extra.length) {
    o.error("Too many arguments for this command.");
    return o.finish(1);
  }
  const store = readJson(profilesPath, { profiles: {} });
  const profile = id ? store.profiles[id] : undefined;
  if (o.forcedFailure() || !profile) {
    o.error(`Unknown saved sign-in: ${id ?? ""}`);
    return o.finish(1);
  }
  const agent = optionValue(args, "--agent") ?? "main";
  const config = readJson(configPath, {});
  const primary = config?.agents?.defaults?.model?.primary ?? `${profile.provider}/default`;
  if (String(profile.key).endsWith("-401")) {
    o.error("Credentials saved; default unchanged. Authentication failed (provider returned HTTP 401).");
    return o.finish(1);
  }
  o.log(`Inference verified: ${primary}`);
  delete profile.setup;
  writeJsonAtomic(profilesPath, store);
  const provider = config?.models?.providers?.[profile.provider];
  if (isObject(provider)) delete provider.apiKey;
  config.auth = { profiles: { [id]: { provider: profile.provider, mode: "api_key" } } };
  config.agents = isObject(config.agents) ? config.agents : {};
  config.agents.entries = isObject(config.agents.entries) ? config.agents.entries : {};
  const entry = isObject(config.agents.entries[agent]) ? config.agents.entries[agent] : { name: agent };
  entry.model = `${primary.split("@")[0]}@${id}`;
  config.agents.entries[agent] = entry;
  writeJsonAtomic(configPath, config);
  o.log("Sign-in verified and saved. The running connection could not be confirmed. Run `openclaw gateway restart` to apply the saved settings.");
  o.finish(0);
}

async function authList(args) {
  const o = await begin("LIST");
  const provider = optionValue(args, "--provider");
  const store = readJson(profilesPath, { profiles: {} });
  const profiles = Object.entries(store.profiles)
    .filter(([, p]) => provider === undefined || p.provider === provider)
    .map(([id, p]) => ({ id, provider: p.provider, type: "api_key", label: id }));
  if (!args.includes("--json")) {
    for (const p of profiles) o.log(p.id);
    return o.finish(0);
  }
  o.log(JSON.stringify({ agentId: optionValue(args, "--agent") ?? "main", provider: provider ?? null, profiles }, null, 2));
  o.finish(0);
}

async function modelsAuth(args) {
  if (args[0] === "auth" && args[1] === "logout") return authLogout(args.slice(2));
  if (args[0] === "auth" && args[1] === "activate" && newer) return authActivate(args.slice(2));
  if (args[0] === "auth" && args[1] === "list" && newer) return authList(args.slice(2));
  return unknownCommand(new Outcome("MODELS"), args.join(" "));
}

// ---- dispatch --------------------------------------------------------------------------

async function main() {
  recordCall();
  startHelper();
  const [command, ...rest] = argv;
  if (command === "--version" || command === "-V") return version();
  if (command === "onboard") return onboard(rest);
  if (command === "doctor") return doctor(rest);
  if (command === "gateway" && rest[0] === "stop") return gatewayStop(rest.slice(1));
  if (command === "gateway" && rest[0] === "install") return gatewayInstall(rest.slice(1));
  if (command === "gateway") return gatewayRun(rest);
  if (command === "config") return config(rest);
  if (command === "models") return modelsAuth(rest);
  return unknownCommand(new Outcome("MAIN"), command ?? "");
}

main();
