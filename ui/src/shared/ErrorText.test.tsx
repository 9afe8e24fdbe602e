import '../testing/dom';
import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { DeployLogBox } from './DeployLogBox';
import { ErrorText, errorMessageContent, splitErrorText } from './ErrorText';

describe('an error text: the program’s sentence, then another program’s words', () => {
  it.each([
    ['Gateway 启动失败', 'Gateway 启动失败', null],
    ['启动失败: 端口被占用\n原因在下一行', '启动失败: 端口被占用\n原因在下一行', null],
    [
      'API Key 无效（服务商返回 HTTP 401）\n\nAuthentication failed (HTTP 401)',
      'API Key 无效（服务商返回 HTTP 401）',
      'Authentication failed (HTTP 401)',
    ],
    // Only the first empty line divides; blanks on it and CRLF count as empty.
    ['甲\r\n  \r\n乙\n\n丙', '甲', '乙\n\n丙'],
    ['甲\n\n\n\n乙', '甲', '乙'],
    ['甲\n\n', '甲', null],
    ['\n\n只有详情', '只有详情', null],
  ])('%j', (text, sentence, detail) => {
    expect(splitErrorText(text)).toEqual({ sentence, detail });
  });

  it('shows the sentence and folds the detail, small and muted', () => {
    render(<ErrorText text={'保存失败\n\nError: EACCES'} prefix="原因: " testId="t" />);
    expect(screen.getByTestId('t').textContent).toBe('原因: 保存失败');
    const detail = screen.getByTestId('error-detail') as HTMLDetailsElement;
    expect(detail.open).toBe(false);
    expect(detail.querySelector('summary')?.textContent).toBe('查看详情');
    expect(detail.className).toMatch(/text-xs/);
    expect(detail.className).toMatch(/text-slate-500/);
    expect(detail.textContent).toContain('Error: EACCES');
  });

  it('leaves a toast without a detail as its text', () => {
    expect(errorMessageContent('打开目录失败: 目录不存在')).toBe('打开目录失败: 目录不存在');
    render(<>{errorMessageContent('打开聊天窗口失败: 没有图形界面\n\nno display')}</>);
    expect(screen.getByText('打开聊天窗口失败: 没有图形界面')).toBeTruthy();
    expect((screen.getByTestId('error-detail') as HTMLDetailsElement).open).toBe(false);
  });
});

describe('the deployment log box', () => {
  it('keeps the rows of OpenClaw’s boxes whole and wraps other lines', () => {
    const lines = [
      '[12:00:01] ┌  OpenClaw doctor',
      '[12:00:02] ◇  Gateway ─────────────────────────────────────────────╮',
      '[12:00:02] │  Gateway service: not installed (systemd user services are unavailable)  │',
      '[12:00:03] npm warn a long line that may wrap anywhere in the box',
      '[12:00:04] Gateway 输出:\n├─ 第一行\n普通一行',
    ];
    render(<DeployLogBox lines={lines} emptyText="" />);
    const rows = screen.getAllByTestId('deploy-log-line');
    const kept = (el: Element) => [...el.querySelectorAll('div')].map((d) => d.classList.contains('whitespace-pre'));
    expect(kept(rows[1])).toEqual([true]);
    expect(kept(rows[2])).toEqual([true]);
    expect(rows[3].querySelectorAll('div')).toHaveLength(0);
    expect(rows[3].className).toContain('whitespace-pre-wrap');
    // A block with a box row: that row whole, the others wrapping.
    expect(kept(rows[4])).toEqual([false, true, false]);
    expect(screen.getByTestId('deploy-log').className).toContain('overflow-auto');
  });
});
