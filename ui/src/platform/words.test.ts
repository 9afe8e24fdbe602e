import { describe, expect, it } from 'vitest';
import {
  archLabel,
  diskForPath,
  joinPlatformPath,
  mountHoldsPath,
  nodePackageKey,
  officialNodeArchiveName,
  officialNodeArchivePath,
  openclawPackageKey,
  platformWords,
  type DiskInfo,
} from './words';

describe('platform words', () => {
  it.each([
    // os, arch, node key, openclaw key, official archive, separator, daemon label, os label
    ['windows', 'x64', 'win-x64', 'windows', 'node-v24.2.0-win-x64.zip', '\\', 'Windows 后台服务', 'Windows'],
    ['macos', 'arm64', 'darwin-arm64', 'unix', 'node-v24.2.0-darwin-arm64.tar.gz', '/', 'macOS LaunchAgent', 'macOS'],
    ['linux', 'x64', 'linux-x64', 'unix', 'node-v24.2.0-linux-x64.tar.gz', '/', 'Linux 后台服务', 'Linux'],
    // An unknown system takes the original non-Windows arm.
    ['freebsd', 'x64', 'darwin-x64', 'unix', 'node-v24.2.0-darwin-x64.tar.gz', '/', 'macOS LaunchAgent', 'macOS'],
  ])('%s %s', (os, arch, nodeKey, openclawKey, archive, separator, daemon, label) => {
    const platform = { os, arch };
    expect(nodePackageKey(platform)).toBe(nodeKey);
    expect(openclawPackageKey(platform)).toBe(openclawKey);
    expect(officialNodeArchiveName(platform, '24.2.0')).toBe(archive);
    expect(platformWords(platform).separator).toBe(separator);
    expect(platformWords(platform).daemonLabel).toBe(daemon);
    expect(platformWords(platform).osLabel).toBe(label);
  });

  it('gives the official download path and default extensions', () => {
    expect(officialNodeArchivePath({ os: 'windows', arch: 'x64' }, '24.2.0')).toBe(
      '/dist/v24.2.0/node-v24.2.0-win-x64.zip',
    );
    expect(officialNodeArchivePath({ os: 'linux', arch: 'x64' }, '24.21.0')).toBe(
      '/dist/v24.21.0/node-v24.21.0-linux-x64.tar.gz',
    );
    expect(platformWords({ os: 'windows' }).defaultNodeExtension).toBe('zip');
    expect(platformWords({ os: 'linux' }).defaultNodeExtension).toBe('tar.gz');
    expect(platformWords(undefined).family).toBe('macos');
    expect(archLabel('arm64')).toBe('ARM64');
    expect(archLabel('x64')).toBe('x64');
    expect(archLabel('riscv64')).toBe('x64');
  });

  it('joins with the platform separator by plain concatenation', () => {
    expect(joinPlatformPath({ os: 'windows' }, 'C:\\Users\\a', 'bhvopenclaw')).toBe('C:\\Users\\a\\bhvopenclaw');
    expect(joinPlatformPath({ os: 'linux' }, '/home/a', 'bhvopenclaw')).toBe('/home/a/bhvopenclaw');
    expect(joinPlatformPath(null, '/Users/a', '.openclaw')).toBe('/Users/a/.openclaw');
  });

  it.each([
    ['windows', 'C:\\', 'C:\\Users\\a\\bhvopenclaw', true],
    ['windows', 'D:\\', 'C:\\Users\\a', false],
    // The original comparison is a plain, case-sensitive prefix.
    ['windows', 'c:\\', 'C:\\Users', false],
    ['macos', '/Volumes/Data', '/Volumes/DataBackup/x', true],
    ['linux', '/home', '/home/a/bhvopenclaw', true],
    ['linux', '/home', '/home', true],
    ['linux', '/home', '/homework/a', false],
    ['linux', '/home/', '/home/a', true],
    ['linux', '/', '/srv/x', true],
    ['linux', '', '/srv/x', false],
  ])('%s: %s holds %s → %s', (os, mount, path, holds) => {
    expect(mountHoldsPath({ os }, mount, path)).toBe(holds);
  });

  describe('diskForPath', () => {
    const disk = (mount_point: string, free_bytes: number): DiskInfo => ({ mount_point, total_bytes: 100, free_bytes });

    it('has no disk for an empty list', () => {
      expect(diskForPath({ os: 'linux' }, [], '/home/a')).toBeUndefined();
    });

    it('keeps the original rule on Windows and macOS', () => {
      const disks = [disk('D:\\', 90), disk('C:\\', 50)];
      expect(diskForPath({ os: 'windows' }, disks, 'C:\\Users\\a\\bhvopenclaw')).toBe(disks[1]);
      expect(diskForPath({ os: 'windows' }, disks, 'E:\\x')).toBe(disks[0]);
      const mac = [disk('/', 90), disk('/Volumes/Data', 10)];
      expect(diskForPath({ os: 'macos' }, mac, '/Users/a/bhvopenclaw')).toBe(mac[0]);
      expect(diskForPath({ os: 'macos' }, mac, '/Volumes/Data/x')).toBe(mac[1]);
    });

    it('takes the innermost mount that holds the path on Linux', () => {
      const disks = [disk('/mnt/big', 900), disk('/', 50), disk('/home', 70), disk('/home/a/data', 20)];
      expect(diskForPath({ os: 'linux' }, disks, '/home/a/bhvopenclaw')).toBe(disks[2]);
      expect(diskForPath({ os: 'linux' }, disks, '/home/a/data/bhvopenclaw')).toBe(disks[3]);
      expect(diskForPath({ os: 'linux' }, disks, '/opt/openclaw')).toBe(disks[1]);
      expect(diskForPath({ os: 'linux' }, disks, '/mnt/bigger/x')).toBe(disks[1]);
      // A relative path lies on no listed mount: the largest disk, as on the other systems.
      expect(diskForPath({ os: 'linux' }, disks, 'bhvopenclaw')).toBe(disks[0]);
    });
  });
});
