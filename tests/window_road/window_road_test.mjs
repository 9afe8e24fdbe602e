// The full road in the real GTK window under Xvfb, driven by WebKitWebDriver: the real back end,
// the real Node.js and OpenClaw from the local mirror and the fake model providers, in a private
// home: "开始部署" → the six steps → the dashboard with its gateway running → a restart → a model
// save → "退出". The steps are the browser road's own (tests/road/lib); only the page under them
// is the window. Any moment the program is found gone fails the road at once; screenshots of
// each step, the program's log and the services' records land in the artefact folder.
//
//   node window_road_test.mjs <vantrix> <ui folder> <artefact folder>
//
// Exits 77 (skipped) when the mirror cache cannot be built.
import path from 'node:path';

import { freePort } from '../road/lib/procs.mjs';
import { runRoad } from '../road/lib/road.mjs';
import { deploy, modelSave, openDashboard, restartGateway } from '../road/lib/steps.mjs';
import { WindowRoad } from '../road/lib/window_road.mjs';

const EXIT_TIMEOUT_MS = 30_000;

const [vantrixBin, uiDir, artefacts] = process.argv.slice(2).map((a) => path.resolve(a));
if (process.argv.length !== 5) {
  console.error('usage: window_road_test.mjs <vantrix> <ui folder> <artefact folder>');
  process.exit(2);
}

/** The window's road, with the check of step 4's form at the window's default size. */
class CheckedWindowRoad extends WindowRoad {
  /** At the window's default size the form's actions are in view without scrolling. */
  async atConfigForm() {
    const seen = await this.page.evaluate(() => {
      const out = { width: window.innerWidth, height: window.innerHeight, buttons: {} };
      for (const b of document.querySelectorAll('button')) {
        const text = b.textContent.trim();
        if (text !== '确认配置并继续' && text !== '跳过配置') continue;
        const r = b.getBoundingClientRect();
        out.buttons[text] = { top: r.top, bottom: r.bottom };
      }
      return out;
    });
    this.log(`step 4 at ${seen.width}x${seen.height}: ${JSON.stringify(seen.buttons)}`);
    for (const name of ['确认配置并继续', '跳过配置']) {
      const b = seen.buttons[name];
      this.check(b && b.top >= 0 && b.bottom <= seen.height, `"${name}" is out of view at ${seen.width}x${seen.height} (${JSON.stringify(b)})`);
    }
  }

}

const road = new CheckedWindowRoad({ vantrixBin, uiDir, artefacts });
const problems = [];
const check = (ok, what) => {
  if (!ok) {
    problems.push(what);
    road.log(`problem: ${what}`);
  }
};
road.check = check;

const onError = () => {
  if (road.alive && !road.alive()) problems.push(`the program died (${road.vantrix.child.exitCode ?? road.vantrix.child.signalCode}); see ${road.artefact('vantrix.log')}`);
};
await runRoad(road, { problems, label: 'window road', artefacts, onError }, async () => {
  const page = await road.startAtHome();
  await road.shot('home');
  const providers = road.providers;
  const port = await freePort();
  await deploy(road, { label: 'window', entry: 'home', provider: 'DeepSeek', apiKey: 'sk-window-road', port });
  await openDashboard(road, { label: 'window', port });
  await restartGateway(road, { port, check });
  await modelSave(road, {
    configured: { endpoint: `${providers.DEEPSEEK.origin}/v1` },
    chosen: { card: '智谱GLM', apiKey: 'sk-window-second', endpoint: `${providers.ZHIPU.origin}/api/paas/v4`, model: 'glm-5' },
    check,
  });
  check(road.alive(), 'the program ended during the road');
  const errors = await road.pageErrors();
  check(errors.length === 0, `page errors: ${errors.join(' | ')}`);

  // "退出" from the title bar's menu: the program ends by itself, with 0.
  await page.getByRole('button', { name: '菜单' }).click();
  await page.getByRole('menuitem', { name: '退出' }).click().catch((e) => {
    // The window may be gone before the driver hears back from the click.
    if (road.alive()) throw e;
  });
  const ended = await Promise.race([road.vantrix.child.exited, new Promise((r) => setTimeout(() => r(null), EXIT_TIMEOUT_MS))]);
  check(ended?.code === 0, `the program did not end with 0 after "退出" (${JSON.stringify(ended)})`);
});
