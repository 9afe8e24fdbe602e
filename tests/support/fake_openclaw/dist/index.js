// The script OpenClaw's background service runs (`node <package>/dist/index.js gateway --port P`):
// the same command line as openclaw.mjs.
import("../openclaw.mjs");
