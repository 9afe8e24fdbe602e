// What the header, the gateway card and its notice say while the user, OpenClaw or the service
// manager acts outside the program: each case starts from a gateway that runs as this
// deployment's background service and walks the status answers it leads to, in their order.
import '../testing/dom';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ServiceStatus } from '../bridge/answers';
import { fakeBridge } from '../testing/fakeBridge';
import { DashboardPage } from './DashboardPage';
import { advance, endDashboardTest, flush, prepareDashboardTest } from './dashboardTesting';

vi.mock('../bridge', () => import('../testing/fakeBridge'));
vi.mock('../reporting', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../reporting')>()),
  reportEvent: vi.fn(),
}));
vi.mock('../shared/toasts', () => ({ errorToast: vi.fn(), successToast: vi.fn() }));

const header = () => screen.getByTestId('gateway-status').textContent;
const cardState = () => screen.getByTestId('gateway-card-state').textContent;
const card = () => screen.getByTestId('gateway-card') as HTMLButtonElement;
const notice = () => screen.queryByTestId('gateway-notice');
const portNote = () => screen.queryByTestId('gateway-port-note')?.textContent ?? null;
const restartLink = () => screen.queryByRole('link', { name: '重启服务' });

function service(patch: Partial<ServiceStatus>): ServiceStatus {
  return {
    phase: 'running',
    active_state: 'active',
    sub_state: 'running',
    result: 'success',
    cause: null,
    main_pid: 4242,
    port: 18789,
    enabled: true,
    ...patch,
  };
}
const answer = (running: boolean, svc: ServiceStatus | null, extra: Record<string, unknown> = {}) => ({
  running,
  port: 18789,
  pid: null,
  started_at_ms: running ? Date.now() : null,
  service_installed: svc !== null,
  service: svc,
  ...extra,
});
const RUNNING = answer(true, service({}));
const STOPPED_CLEANLY = answer(
  false,
  service({ phase: 'stopped', active_state: 'inactive', sub_state: 'dead', main_pid: null }),
);

interface Seen {
  header: string;
  card: string;
  /** The card's main action. */
  action: '启动服务' | '停止服务';
  restart: boolean;
  /** The notice's text, null for none. */
  notice: string | null;
  portNote?: string | null;
}
const RUNNING_SEEN: Seen = {
  header: 'OpenClaw 运行中',
  card: '服务运行中',
  action: '停止服务',
  restart: true,
  notice: null,
};
const STOPPED_SEEN: Seen = {
  header: 'OpenClaw 已停止',
  card: '服务已停止',
  action: '启动服务',
  restart: false,
  notice: null,
};
const STARTING_SEEN: Seen = {
  header: 'OpenClaw 启动中...',
  card: '后台服务启动中...',
  action: '停止服务',
  restart: false,
  notice: null,
};
const CRASHED = (cause: string): Seen => ({ ...STOPPED_SEEN, notice: `意外停止${cause}` });

// Each outside action: the status answers it leads to, one per poll, and what each must show.
const cases: Array<[string, Array<[unknown, Seen]>]> = [
  ['a stop by hand (systemctl --user stop)', [[STOPPED_CLEANLY, STOPPED_SEEN]]],
  [
    'a stop by hand seen while the manager stops the unit',
    [
      [
        answer(false, service({ phase: 'stopping', active_state: 'deactivating', sub_state: 'stop-sigterm' })),
        STOPPED_SEEN,
      ],
      [STOPPED_CLEANLY, STOPPED_SEEN],
    ],
  ],
  [
    'kill -9 of the main process, restarted by the manager',
    [
      [
        answer(
          false,
          service({
            phase: 'restarting',
            active_state: 'activating',
            sub_state: 'auto-restart',
            result: 'signal',
            cause: '主进程被信号 9 (SIGKILL)终止',
            main_pid: null,
          }),
        ),
        {
          header: 'OpenClaw 重启中...',
          card: '后台服务正在自动重启...',
          action: '停止服务',
          restart: false,
          notice: null,
        },
      ],
      [
        answer(false, service({ phase: 'starting', active_state: 'activating', sub_state: 'start' })),
        { header: 'OpenClaw 启动中...', card: '后台服务启动中...', action: '停止服务', restart: false, notice: null },
      ],
      [RUNNING, RUNNING_SEEN],
    ],
  ],
  [
    'disable --now',
    [
      [
        answer(
          false,
          service({ phase: 'stopped', active_state: 'inactive', sub_state: 'dead', enabled: false, main_pid: null }),
        ),
        STOPPED_SEEN,
      ],
    ],
  ],
  [
    'an edited port (openclaw config set gateway.port, or the unit edited)',
    [
      [
        answer(true, service({ port: 40111 }), { serving_port: 40111 }),
        { ...RUNNING_SEEN, portNote: '后台服务使用端口 40111，与配置的端口 18789 不一致' },
      ],
    ],
  ],
  [
    'a broken openclaw.json (the default port is checked, the unit serves its own)',
    [
      [
        answer(true, service({ port: 40222 }), { serving_port: 40222 }),
        { ...RUNNING_SEEN, portNote: '后台服务使用端口 40222，与配置的端口 18789 不一致' },
      ],
    ],
  ],
  [
    'a gateway that hangs (ours holds the port, no answer)',
    [
      [
        answer(false, service({}), { ours_listening: true }),
        { header: 'OpenClaw 无响应', card: '服务无响应', action: '停止服务', restart: true, notice: null },
      ],
    ],
  ],
  [
    'a crash that the manager does not restart',
    [
      [
        answer(
          false,
          service({
            phase: 'failed',
            active_state: 'failed',
            sub_state: 'failed',
            result: 'exit-code',
            cause: '主进程退出码 1',
            main_pid: null,
          }),
        ),
        CRASHED('主进程退出码 1'),
      ],
    ],
  ],
  [
    'restarts until the start limit',
    [
      [
        answer(
          false,
          service({
            phase: 'restarting',
            active_state: 'activating',
            sub_state: 'auto-restart',
            result: 'exit-code',
            cause: '主进程退出码 78',
            main_pid: null,
          }),
        ),
        {
          header: 'OpenClaw 重启中...',
          card: '后台服务正在自动重启...',
          action: '停止服务',
          restart: false,
          notice: null,
        },
      ],
      [
        answer(
          false,
          service({
            phase: 'failed',
            active_state: 'failed',
            sub_state: 'failed',
            result: 'start-limit-hit',
            cause: '启动过于频繁，已达到启动次数限制 (start-limit-hit)；上次: 主进程退出码 78',
            main_pid: null,
          }),
        ),
        CRASHED('启动过于频繁，已达到启动次数限制 (start-limit-hit)；上次: 主进程退出码 78'),
      ],
    ],
  ],
  // The back end's own word, as it says it from now on.
  [
    'a restart outside the program: the unit active 20–35 s before its gateway answers',
    [
      [answer(false, service({}), { state: 'starting' }), STARTING_SEEN],
      [answer(false, service({}), { state: 'starting' }), STARTING_SEEN],
      [RUNNING, RUNNING_SEEN],
    ],
  ],
  [
    "the program's own gateway: a port set with OpenClaw's command line, the gateway restarted on its old port",
    [
      [
        answer(true, null, { state: 'running', serving_port: 40333, own_gateway: { pid: 5, port: 40333 } }),
        { ...RUNNING_SEEN, portNote: 'Gateway 运行在端口 40333，配置的端口为 18789' },
      ],
    ],
  ],
  [
    "a failed unit behind the program's own gateway (after a login)",
    [
      [
        answer(
          true,
          service({
            phase: 'failed',
            active_state: 'failed',
            sub_state: 'failed',
            result: 'exit-code',
            main_pid: null,
          }),
          { state: 'running', own_gateway: { pid: 5, port: 18789 }, service_behind: true },
        ),
        {
          ...RUNNING_SEEN,
          portNote: '后台服务启动失败，当前的 Gateway 由本程序直接运行；点击「重启服务」交还给后台服务',
        },
      ],
    ],
  ],
  [
    'a service manager that stops answering',
    [
      [answer(true, service({ phase: 'unknown', main_pid: null }), { state: 'running' }), RUNNING_SEEN],
      [
        answer(false, service({ phase: 'unknown', main_pid: null }), { state: 'unknown' }),
        { header: 'OpenClaw 状态未知', card: '服务状态未知', action: '停止服务', restart: false, notice: null },
      ],
    ],
  ],
  [
    'the gateway ends while its unit still reads active',
    [[answer(false, service({ main_pid: null }), { state: 'stopped' }), CRASHED('')]],
  ],
  [
    'a stop by hand that the manager takes its time over',
    [
      [
        answer(false, service({ phase: 'stopping', active_state: 'deactivating', sub_state: 'stop-sigterm' }), {
          state: 'stopping',
        }),
        { header: 'OpenClaw 停止中...', card: '服务停止中...', action: '启动服务', restart: false, notice: null },
      ],
      [{ ...STOPPED_CLEANLY, state: 'stopped' }, STOPPED_SEEN],
    ],
  ],
];

function expectSeen(seen: Seen) {
  expect(header()).toBe(seen.header);
  expect(cardState()).toBe(seen.card);
  expect(card().textContent).toContain(seen.action);
  expect(restartLink() !== null).toBe(seen.restart);
  const text = notice()?.textContent ?? null;
  if (seen.notice === null) expect(text).toBeNull();
  else {
    expect(text).toContain('OpenClaw Gateway 意外停止');
    expect(text).toContain(seen.notice.replace('意外停止', ''));
  }
  expect(portNote()).toBe(seen.portNote ?? null);
}

beforeEach(() => {
  prepareDashboardTest();
  fakeBridge.answer('check_gateway_status', RUNNING);
});
afterEach(endDashboardTest);

describe('the service manager acts outside the program', () => {
  it.each(cases)('%s', async (_, steps) => {
    render(<DashboardPage />);
    await flush();
    expectSeen(RUNNING_SEEN);
    for (const [status, seen] of steps) {
      fakeBridge.answer('check_gateway_status', status);
      await advance(10_000);
      expectSeen(seen);
    }
    // Nothing started the gateway meanwhile: the page leaves the service to its manager.
    expect(fakeBridge.callsOf('start_gateway')).toHaveLength(0);
  });

  it('a start by hand after "停止服务" shows the gateway running', async () => {
    render(<DashboardPage />);
    await flush();
    fakeBridge.answer('check_gateway_status', STOPPED_CLEANLY);
    fireEvent.click(card());
    await flush();
    await advance(20_000);
    expectSeen(STOPPED_SEEN);
    fakeBridge.answer('check_gateway_status', RUNNING); // systemctl --user start, by hand
    await advance(10_000);
    expectSeen(RUNNING_SEEN);
  });

  it('a crash after a start by hand that followed "停止服务" is told', async () => {
    render(<DashboardPage />);
    await flush();
    fakeBridge.answer('check_gateway_status', STOPPED_CLEANLY);
    fireEvent.click(card());
    await flush();
    await advance(20_000);
    // systemctl --user start, by hand: the unit's process is there, its gateway not yet.
    fakeBridge.answer('check_gateway_status', answer(false, service({}), { state: 'starting' }));
    await advance(10_000);
    expectSeen(STARTING_SEEN);
    fakeBridge.answer(
      'check_gateway_status',
      answer(
        false,
        service({
          phase: 'failed',
          active_state: 'failed',
          sub_state: 'failed',
          result: 'exit-code',
          cause: '主进程退出码 78',
          main_pid: null,
        }),
        { state: 'stopped' },
      ),
    );
    await advance(10_000);
    expectSeen(CRASHED('主进程退出码 78'));
  });

  it('"停止服务" on a gateway that holds the port without answering stops it', async () => {
    fakeBridge.answer('check_gateway_status', answer(false, service({}), { ours_listening: true }));
    render(<DashboardPage />);
    await flush();
    await advance(6000); // the automatic start finds it held and fails
    fakeBridge.answer('check_gateway_status', STOPPED_CLEANLY);
    fireEvent.click(card());
    await flush();
    expect(fakeBridge.callsOf('stop_gateway')).toHaveLength(1);
    expectSeen(STOPPED_SEEN);
  });
});

describe('a failure notice goes once its claim is no longer true', () => {
  it('"服务启动失败" goes once the gateway is seen running', async () => {
    fakeBridge.answer('check_gateway_status', STOPPED_CLEANLY);
    render(<DashboardPage />);
    await flush();
    await advance(10_000);
    fakeBridge.answer('start_gateway', true);
    fakeBridge.fail('start_gateway', 'Gateway 启动失败: 后台服务 openclaw-gateway.service 在 120 秒内未应答');
    // The gateway came up late, just after the start gave up.
    fakeBridge.answer('check_gateway_status', RUNNING);
    await act(async () => {
      fireEvent.click(card());
    });
    await flush();
    expect(header()).toBe('OpenClaw 运行中');
    expect(notice()).toBeNull();
  });

  it('"服务启动失败" stays while the gateway does not run', async () => {
    fakeBridge.answer('check_gateway_status', STOPPED_CLEANLY);
    render(<DashboardPage />);
    await flush();
    await advance(10_000);
    fakeBridge.fail('start_gateway', 'Gateway 启动失败: 无法启动后台服务');
    fireEvent.click(card());
    await flush();
    await advance(30_000);
    expect(notice()?.textContent).toContain('服务启动失败');
  });
});
