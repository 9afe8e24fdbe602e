// Tables for the wizard's pure rules: formatters, progress arithmetic, route choice, manifest
// reading, package keys and addresses, archive names, the provider presets and the port field.
import { describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__VANTRIX_SETTINGS__ = {
    cdnBaseUrl: 'http://127.0.0.1:9/dozavi/bhvopenclaw/',
    nodeOfficialBaseUrl: 'http://127.0.0.1:9/',
    providerBaseUrls: { ZHIPU: 'http://127.0.0.1:7101/', TONGYI: 'http://127.0.0.1:7102' },
  };
});
vi.mock('../bridge', () => import('../testing/fakeBridge'));

import { EventCode } from '../reporting';
import { depsArchivePath, nodeArchivePath, openclawArchivePath, parentFolder } from './archives';
import { freeSpaceError } from './engine';
import { formatBytes, formatLiveSpeed, formatSpeed } from './format';
import { portFromField } from './install';
import {
  appPackageAddress,
  archiveExtension,
  depsPackage,
  depsVersion,
  isPlainVersion,
  MANIFEST_URL,
  nodePackage,
  nodeVersion,
  openclawPackage,
  openclawVersion,
  packageKeys,
  parseManifest,
} from './manifest';
import { cdnFactorText, showsCdnBanner } from './panels';
import { DEPLOY_PROVIDER_PRESETS, presetBaseUrl, presetById } from './presets';
import { applyProgress, percentText, readProgressPayload, type DownloadBudget } from './progress';
import {
  cdnProbeUrl,
  chooseRoute,
  dependencyRow,
  diskRow,
  memoryRow,
  officialNodeUrl,
  officialShasumsUrl,
  platformLabel,
  routeReports,
} from './route';
import { shasumFor } from './shasums';
import { DEPLOY_STEPS, MIN_FREE_DISK_BYTES, STEP_END_PERCENT } from './steps';

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;
const linux = { os: 'linux', arch: 'x64' };
const windows = { os: 'windows', arch: 'x64' };
const mac = { os: 'macos', arch: 'arm64' };

describe('formatters', () => {
  it.each([
    [2 * GIB, '2.0 GB'],
    [2 * GIB - 1, '2.0 GB'],
    [0, '0.0 KB'],
    [1023, '1.0 KB'],
    [MIB, '1.0 MB'],
    [1.5 * MIB, '1.5 MB'],
    [500 * GIB, '500.0 GB'],
  ])('formatBytes(%d) = %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it.each([
    [512, '512 KB/s'],
    [511.6, '512 KB/s'],
    [1023.4, '1023 KB/s'],
    [1024, '1.0 MB/s'],
    [1536, '1.5 MB/s'],
    [0, '0 KB/s'],
  ])('formatSpeed(%d) = %s', (kbps, text) => expect(formatSpeed(kbps)).toBe(text));

  it('writes the live rate in MB/s with two decimals and percents as whole numbers', () => {
    expect(formatLiveSpeed(2048)).toBe('2.00 MB/s');
    expect(formatLiveSpeed(100)).toBe('0.10 MB/s');
    expect(percentText(33.34)).toBe('33%');
    expect(percentText(16.67)).toBe('17%');
  });

  it('says how short the disk is with 2.0 GB as the need', () => {
    expect(freeSpaceError(MIN_FREE_DISK_BYTES - 1)).toBe('磁盘剩余空间不足！需要至少 2.0 GB，当前仅剩 2.0 GB。');
    expect(freeSpaceError(0)).toBe('磁盘剩余空间不足！需要至少 2.0 GB，当前仅剩 0.0 KB。');
  });
});

describe('steps and progress arithmetic', () => {
  it('has six steps in order and rests the overall bar at the fixed step ends', () => {
    expect(DEPLOY_STEPS.map((s) => `${s.id}${s.name}`)).toEqual([
      '1环境检测',
      '2下载资源',
      '3安装程序',
      '4配置参数',
      '5健康检查',
      '6完成部署',
    ]);
    expect(Object.values(STEP_END_PERCENT)).toEqual([16.67, 33.34, 50, 66.67, 83.34, 100]);
  });

  const budget = (completedBytes: number, currentFileSize: number, totalBytes: number): DownloadBudget => ({
    completedBytes,
    currentFileSize,
    totalBytes,
  });
  it.each([
    // [current percents, budget, event, expected]
    [
      'half of the first of two equal files',
      { overall: 16.67, download: 0 },
      budget(0, 50, 100),
      { step: 2, percent: 50 },
      25,
      16.67 + 0.25 * 16.67,
    ],
    [
      'the second file begins',
      { overall: 20, download: 50 },
      budget(50, 50, 100),
      { step: 2, percent: 0 },
      50,
      16.67 + 0.5 * 16.67,
    ],
    [
      'the whole budget done',
      { overall: 20, download: 50 },
      budget(50, 50, 100),
      { step: 2, percent: 100 },
      100,
      33.34,
    ],
    [
      'a lower percent lowers nothing',
      { overall: 30, download: 80 },
      budget(0, 100, 100),
      { step: 2, percent: 10 },
      80,
      30,
    ],
    [
      'a server that announces no size',
      { overall: 16.67, download: 0 },
      budget(40, 60, 100),
      { step: 2, percent: 0 },
      40,
      16.67 + 0.4 * 16.67,
    ],
    [
      'a percent above 100 is capped',
      { overall: 0, download: 0 },
      budget(0, 100, 100),
      { step: 2, percent: 250 },
      100,
      33.34,
    ],
  ])('%s', (_, current, b, event, download, overall) => {
    const next = applyProgress(current, b, event);
    expect(next.download).toBeCloseTo(download, 10);
    expect(next.overall).toBeCloseTo(overall, 10);
  });

  it('agrees with the step-end value at the end of step 2 and never passes 100', () => {
    expect(applyProgress({ overall: 0, download: 0 }, budget(1, 0, 1), { step: 2, percent: 0 }).overall).toBeCloseTo(
      33.34,
      10,
    );
    expect(applyProgress({ overall: 0, download: 0 }, budget(1, 0, 1), { step: 9, percent: 0 }).overall).toBe(100);
  });

  it.each([
    [
      { step: 2, percent: 12.5, speed_kbps: 300 },
      { step: 2, percent: 12.5, speed_kbps: 300 },
    ],
    [
      { step: 2, percent: 12.5 },
      { step: 2, percent: 12.5, speed_kbps: 0 },
    ],
    [{ step: 2, percent: Number.NaN, speed_kbps: 1 }, null],
    [{ step: '2', percent: 1, speed_kbps: 1 }, null],
    [null, null],
  ])('reads the progress payload %j', (payload, expected) => expect(readProgressPayload(payload)).toEqual(expected));
});

describe('route choice', () => {
  const r = (reachable: boolean, speed_kbps: number) => ({ reachable, speed_kbps, latency_ms: 0 });
  it.each([
    ['equal speeds favour the official route', r(true, 300), r(true, 300), 'official'],
    ['a strictly faster CDN wins', r(true, 300), r(true, 301), 'cdn'],
    ['an official route at 0 KB/s when the CDN is down', r(true, 0), r(false, 0), 'official'],
    ['a CDN at 0 KB/s when the official route is down', r(false, 0), r(true, 0), 'cdn'],
    ['both at 0 KB/s: the CDN', r(true, 0), r(true, 0), 'cdn'],
    ['an unreachable CDN never wins on speed', r(true, 100), r(false, 900), 'official'],
    ['nothing reachable', r(false, 0), r(false, 0), 'none'],
  ])('%s', (_, official, cdn, route) => expect(chooseRoute(official, cdn)).toBe(route));

  it.each([
    [{ officialSpeedKbps: 199, cdnSpeedKbps: 1023, route: 'cdn' }, [24, 26, 29, 22]],
    [{ officialSpeedKbps: 200, cdnSpeedKbps: 1024, route: 'official' }, [25, 27, 28, 22]],
    [{ officialSpeedKbps: 0, cdnSpeedKbps: 0, route: 'none' }, [24, 26, 23]],
  ])('reports the probes and the route in order for %j', ({ officialSpeedKbps, cdnSpeedKbps, route }, codes) => {
    const test = {
      officialReachable: officialSpeedKbps > 0,
      officialSpeedKbps,
      cdnReachable: cdnSpeedKbps > 0,
      cdnSpeedKbps,
      installStrategy: route as 'cdn' | 'official' | 'none',
    };
    expect(routeReports(test)).toEqual(codes);
    expect(codes.includes(EventCode.DEPLOY_NET_CHECK_DONE)).toBe(route !== 'none');
  });

  it('builds the official archive and digest-list addresses per platform', () => {
    expect(officialNodeUrl(windows)).toBe('http://127.0.0.1:9/dist/v24.2.0/node-v24.2.0-win-x64.zip');
    expect(officialNodeUrl(linux, '24.24.0')).toBe('http://127.0.0.1:9/dist/v24.24.0/node-v24.24.0-linux-x64.tar.gz');
    expect(officialNodeUrl(mac)).toBe('http://127.0.0.1:9/dist/v24.2.0/node-v24.2.0-darwin-arm64.tar.gz');
    expect(officialShasumsUrl('24.24.0')).toBe('http://127.0.0.1:9/dist/v24.24.0/SHASUMS256.txt');
  });

  it.each([
    [
      'the OpenClaw package first',
      {
        openclaw: { version: '1', packages: { unix: { url: 'oc.tgz' } } },
        node: { packages: { 'linux-x64': { url: 'n.tgz' } } },
      },
      'oc.tgz',
    ],
    [
      'else the Node.js package',
      { openclaw: { packages: { unix: { size: 5 } } }, node: { packages: { 'linux-x64': { url: 'n.tgz' } } } },
      'n.tgz',
    ],
    [
      'else the default OpenClaw archive of the manifest version',
      { openclaw: { version: '2026.9.6', packages: {} } },
      'openclaw/openclaw-2026.9.6.tar.gz',
    ],
    ['no manifest: the default version', null, 'openclaw/openclaw-2026.3.1.tar.gz'],
  ])('probes the CDN with %s', (_, doc, path) => {
    const m = doc === null ? null : parseManifest(JSON.stringify(doc));
    expect(cdnProbeUrl(linux, m)).toBe(`http://127.0.0.1:9/dozavi/bhvopenclaw/${path}`);
  });
});

describe('rows of the environment check', () => {
  it.each([
    [windows, 'Windows (x64)'],
    [mac, 'macOS (ARM64)'],
    [linux, 'Linux (x64)'],
    [{ os: 'freebsd', arch: 'riscv64' }, 'freebsd (x64)'],
  ])('shows %j as %s', (platform, label) => expect(platformLabel(platform)).toBe(label));

  it.each([
    [16 * GIB, 'pass', '16.0 GB'],
    [8 * GIB, 'pass', '8.0 GB'],
    [7.96 * GIB, 'warn', '8.0 GB（建议 ≥ 8 GB）'],
  ])('memory of %d bytes', (bytes, status, detail) => expect(memoryRow(bytes)).toEqual({ status, detail }));

  it.each([
    [MIN_FREE_DISK_BYTES, 'pass', '2.0 GB 可用'],
    [MIN_FREE_DISK_BYTES - 1, 'fail', '2.0 GB 可用（需要 ≥ 2.0 GB）'],
  ])('disk with %d free bytes', (bytes, status, detail) => expect(diskRow(bytes)).toEqual({ status, detail }));

  it.each([
    [{ installed: true, version: 'v24.24.0', meets_requirement: true }, 'pass', 'v24.24.0'],
    [{ installed: true, version: 'v20.11.1', meets_requirement: false }, 'warn', 'v20.11.1 (需升级)'],
    [{ installed: true, meets_requirement: true }, 'pass', '已安装'],
    [{ installed: false, meets_requirement: false }, 'warn', '未安装（将自动安装）'],
  ])('dependency %j', (status, row, detail) => expect(dependencyRow(status)).toEqual({ status: row, detail }));
});

describe('manifest', () => {
  it('is fetched at one address for the life of the page', () => {
    expect(MANIFEST_URL).toMatch(/^http:\/\/127\.0\.0\.1:9\/dozavi\/bhvopenclaw\/manifest\.json\?_t=\d+$/);
  });

  it.each([
    ['24.24.0', true],
    ['2026.3.1-beta+1', true],
    ['v24', true],
    ['../../etc', false],
    ['1/2', false],
    ['1\\2', false],
    ['1..2', false],
    ['.1', false],
    ['', false],
    [24, false],
    [null, false],
  ])('takes %j as a version: %s', (value, plain) => expect(isPlainVersion(value)).toBe(plain));

  it('applies the defaults in place of versions that are missing or not plain', () => {
    const m = parseManifest(
      JSON.stringify({ node: { version: '../../x' }, openclaw: { version: 'a/b' }, openclaw_deps: { version: '..' } }),
    );
    expect([nodeVersion(m), openclawVersion(m), depsVersion(m)]).toEqual(['24.2.0', '2026.3.1', '2026.3.1']);
    const n = parseManifest(JSON.stringify({ openclaw: { version: '2026.9.6' }, openclaw_deps: {} }));
    expect(depsVersion(n)).toBe('2026.9.6');
    expect([nodeVersion(null), openclawVersion(null), depsVersion(null)]).toEqual(['24.2.0', '2026.3.1', '2026.3.1']);
  });

  it.each([
    ['null', null],
    ['[1, 2]', null],
    ['5', null],
    ['{}', {}],
  ])('reads the JSON value %s', (text, expected) => expect(parseManifest(text)).toEqual(expected));

  it('refuses a text that is not JSON', () => {
    expect(() => parseManifest('<html>')).toThrow();
  });

  it('keeps well-formed package fields and drops the rest', () => {
    const m = parseManifest(
      JSON.stringify({
        node: {
          version: '24.24.0',
          packages: {
            'linux-x64': { url: 'node/a.tar.gz', size: 10, sha256: 'AB'.repeat(32) },
            'win-x64': { url: 5, size: -1, sha256: 'not-a-digest' },
            'darwin-arm64': 'junk',
          },
        },
        app: { version: '1.2.21' },
        cdn_base_url: 'http://127.0.0.1:9/x',
      }),
    );
    expect(m?.node?.packages).toEqual({
      'linux-x64': { url: 'node/a.tar.gz', size: 10, sha256: 'AB'.repeat(32) },
      'win-x64': {},
    });
    expect(m?.app).toEqual({ version: '1.2.21' });
    expect(m?.cdn_base_url).toBe('http://127.0.0.1:9/x');
  });

  it.each([
    [windows, { nodeKey: 'win-x64', openclawKey: 'windows', depsKey: 'win-x64' }],
    [mac, { nodeKey: 'darwin-arm64', openclawKey: 'unix', depsKey: 'darwin-arm64' }],
    [linux, { nodeKey: 'linux-x64', openclawKey: 'unix', depsKey: 'linux-x64' }],
  ])('keys of %j', (platform, keys) => expect(packageKeys(platform)).toEqual(keys));

  it('finds each section’s package by its key', () => {
    const m = parseManifest(
      JSON.stringify({
        node: { packages: { 'linux-x64': { url: 'n' }, 'win-x64': { url: 'nw' } } },
        openclaw: { packages: { unix: { url: 'o' }, windows: { url: 'ow' } } },
        openclaw_deps: { packages: { 'linux-x64': { url: 'd' } } },
      }),
    );
    expect([nodePackage(m, linux)?.url, openclawPackage(m, linux)?.url, depsPackage(m, linux)?.url]).toEqual([
      'n',
      'o',
      'd',
    ]);
    expect([nodePackage(m, windows)?.url, openclawPackage(m, windows)?.url, depsPackage(m, windows)]).toEqual([
      'nw',
      'ow',
      undefined,
    ]);
  });

  it.each([
    ['a/node.tar.gz', 'zip', 'tar.gz'],
    ['a/node.tgz', 'zip', 'tar.gz'],
    ['a/node.zip', 'tar.gz', 'zip'],
    ['a/node.ZIP', 'tar.gz', 'tar.gz'],
    ['a/node.zip?x=1', 'tar.gz', 'tar.gz'],
    ['a/node.7z', 'zip', 'zip'],
    [undefined, 'zip', 'zip'],
  ] as const)('archiveExtension(%s, %s) = %s', (url, fallback, ext) =>
    expect(archiveExtension(url, fallback)).toBe(ext),
  );

  it.each([
    ['https://127.0.0.1:9/u.run', null, 'https://127.0.0.1:9/u.run'],
    ['app/u.run', { cdn_base_url: 'http://127.0.0.1:8/base' }, 'http://127.0.0.1:8/base/app/u.run'],
    ['app/u.run', {}, 'http://127.0.0.1:9/dozavi/bhvopenclaw/app/u.run'],
  ])('resolves the update package %s', (url, m, address) => expect(appPackageAddress(m, url)).toBe(address));
});

describe('archive names and folders', () => {
  it('names the files in the downloads folder with "/" joins', () => {
    expect(nodeArchivePath('/home/u/bhvopenclaw', '24.2.0', 'zip')).toBe(
      '/home/u/bhvopenclaw/downloads/node-v24.2.0.zip',
    );
    expect(openclawArchivePath('C:\\Users\\u\\bhvopenclaw', '2026.3.1', 'tar.gz')).toBe(
      'C:\\Users\\u\\bhvopenclaw/downloads/openclaw-2026.3.1.tar.gz',
    );
    expect(depsArchivePath('/x', '2026.3.1', 'tar.gz')).toBe('/x/downloads/openclaw-deps-2026.3.1.tar.gz');
  });

  it.each([
    [
      'C:\\Users\\u\\bhvopenclaw\\tools\\node-v24.2.0-win-x64\\node.exe',
      'C:\\Users\\u\\bhvopenclaw\\tools\\node-v24.2.0-win-x64',
    ],
    [
      '/home/u/bhvopenclaw/tools/node-v24.24.0-linux-x64/bin/node',
      '/home/u/bhvopenclaw/tools/node-v24.24.0-linux-x64/bin',
    ],
    ['C:\\a/b\\node', 'C:\\a/b'],
  ])('the folder of %s', (path, folder) => expect(parentFolder(path)).toBe(folder));

  it('reads a release digest list line by line, any case, with or without the binary mark', () => {
    const list = `${'A'.repeat(64)}  node-v1-linux-x64.tar.gz\n${'b'.repeat(64)} *node-v1-win-x64.zip\r\ngarbage line\n`;
    expect(shasumFor(list, 'node-v1-linux-x64.tar.gz')).toBe('a'.repeat(64));
    expect(shasumFor(list, 'node-v1-win-x64.zip')).toBe('b'.repeat(64));
    expect(shasumFor(list, 'node-v1-darwin-arm64.tar.gz')).toBeUndefined();
    expect(shasumFor('', 'x')).toBeUndefined();
  });
});

describe('provider presets and the port field', () => {
  it('offers the providers in order with their onboarding values', () => {
    expect(DEPLOY_PROVIDER_PRESETS.map((p) => [p.id, p.name, p.authChoice, p.modelId ?? null])).toEqual([
      ['skip', '跳过（稍后配置）', 'skip', null],
      ['zhipu', '智谱 GLM', 'custom-api-key', 'glm-5'],
      ['qwen', '通义千问', 'custom-api-key', 'qwen-plus'],
      ['deepseek', 'DeepSeek', 'custom-api-key', 'deepseek-chat'],
      ['doubao', '豆包 (字节)', 'custom-api-key', 'doubao-pro-32k'],
    ]);
  });

  it.each([
    ['zhipu', 'http://127.0.0.1:7101/api/paas/v4'],
    ['qwen', 'http://127.0.0.1:7102/compatible-mode/v1'],
    ['deepseek', null],
    ['skip', null],
  ])('base address of %s', (id, url) => expect(presetBaseUrl(presetById(id)!)).toBe(url));

  it.each([
    ['18790', 18790],
    ['', 18789],
    ['abc', 18789],
    ['0', 18789],
    ['1', 1],
    ['65535', 65535],
    ['65536', null],
    ['70000', null],
    ['-5', null],
    ['8080.7', 8080],
  ])('the port field takes %j as %j', (text, port) => expect(portFromField(text)).toBe(port));
});

describe('CDN banner', () => {
  const test = (installStrategy: 'cdn' | 'official', cdnSpeedKbps: number, officialSpeedKbps: number) => ({
    officialReachable: true,
    officialSpeedKbps,
    cdnReachable: true,
    cdnSpeedKbps,
    installStrategy,
  });
  it('belongs to the CDN route only', () => {
    expect(showsCdnBanner(test('cdn', 3000, 500))).toBe(true);
    expect(showsCdnBanner(test('official', 3000, 5000))).toBe(false);
    expect(showsCdnBanner(test('cdn', 0, 0))).toBe(false);
    expect(showsCdnBanner(null)).toBe(false);
  });

  it.each([
    [3000, 500, '6倍'],
    [1100, 1000, '2倍'],
    [3000, 0, '3倍'],
    [3000, 3000, '3倍'],
  ])('CDN %d KB/s against %d KB/s reads %s', (cdn, official, text) => expect(cdnFactorText(cdn, official)).toBe(text));
});
