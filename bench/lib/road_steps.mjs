// The road's steps, timed from the deployment log the page received ("deploy:log" lines with
// the time the page saw them), so that each can stand beside the same step done by hand.

/** The steps in road order, each with the by-hand step it is compared with (null: road only). */
export const STEPS = [
  { key: 'step1', label: 'step 1 and its pause', byHand: null },
  { key: 'downloads', label: 'downloads and digests', byHand: 'downloads' },
  { key: 'unpack', label: 'unpacking', byHand: 'unpack' },
  { key: 'npm', label: 'npm install (offline)', byHand: 'npm' },
  { key: 'link', label: 'global link (npm install -g)', byHand: 'link' },
  { key: 'form', label: 'step-4 form and page round trips', byHand: null },
  { key: 'onboard', label: 'onboarding', byHand: 'onboard' },
  { key: 'gateway', label: 'gateway start until its port accepts', byHand: 'gateway' },
  { key: 'ready', label: 'until start_gateway answers', byHand: null },
  { key: 'doctor', label: 'doctor', byHand: 'doctor' },
  { key: 'status', label: 'status check and completion panel', byHand: 'status' },
];

/** The time (ms) of the first log line at or after `after` that starts with `prefix`. */
function lineTime(events, prefix, after) {
  for (const e of events) {
    if (e.t < after || e.name !== 'deploy:log') continue;
    if (String(e.payload?.line ?? '').startsWith(prefix)) return e.t;
  }
  return null;
}

/**
 * The moments that bound the road's steps, from the press on "开始部署" (`start`), the page's
 * events, the first moment the gateway's port accepted a connection (`listening`) and the
 * completion panel (`complete`). Throws when a line is missing: the log's wording changed.
 */
export function roadMoments(events, { start, listening, complete }) {
  const moments = { start, listening, complete };
  let at = start;
  const next = (name, prefix) => {
    const t = lineTime(events, prefix, at);
    if (t === null) throw new Error(`the deployment log has no line "${prefix}…" after the ${name} began`);
    moments[name] = t;
    at = t;
  };
  next('downloads', '开始下载: ');
  next('unpack', '正在解压 Node.js');
  next('npm', '检测到预置依赖');
  next('link', '正在全局链接 OpenClaw CLI');
  next('form', 'OpenClaw CLI 安装完成');
  next('onboard', '正在执行 openclaw onboard');
  next('onboardDone', 'openclaw onboard ');
  next('ready', 'Gateway 启动成功');
  next('doctor', '正在执行 openclaw doctor');
  next('status', '正在检查 Gateway 状态');
  return moments;
}

/** Seconds per step of the road, from its moments. */
export function roadStepTimes(m) {
  const s = (a, b) => (b - a) / 1000;
  return {
    step1: s(m.start, m.downloads),
    downloads: s(m.downloads, m.unpack),
    unpack: s(m.unpack, m.npm),
    npm: s(m.npm, m.link),
    link: s(m.link, m.form),
    form: s(m.form, m.onboard),
    onboard: s(m.onboard, m.onboardDone),
    gateway: s(m.onboardDone, m.listening),
    ready: s(m.listening, m.ready),
    doctor: s(m.doctor, m.status),
    status: s(m.status, m.complete),
    toListening: s(m.start, m.listening),
    toComplete: s(m.start, m.complete),
  };
}
