import '../testing/dom';
import { act, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { eventReporter } from '../reporting';
import { fakeBridge, flushMicrotasks } from '../testing/fakeBridge';
import { SLOGANS } from './content';
import { HomePage } from './HomePage';

vi.mock('../bridge', () => import('../testing/fakeBridge'));

function Where() {
  return <span data-testid="where">{useLocation().pathname}</span>;
}

function renderHome() {
  return render(
    <MemoryRouter initialEntries={['/']} future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
      <Routes>
        <Route path="/" element={<HomePage />} />
        <Route path="/deploy" element={<p>wizard</p>} />
      </Routes>
      <Where />
    </MemoryRouter>,
  );
}

const footer = () => screen.getByText(/^版本: V/).textContent;
const banner = () => screen.getByTestId('orbit-banner');

beforeEach(() => {
  fakeBridge.reset();
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('HomePage', () => {
  it('shows the version once the shell tells it', async () => {
    fakeBridge.hold('plugin:app|version');
    renderHome();
    expect(footer()).toBe('版本: V...');
    await act(async () => {
      fakeBridge.settle('plugin:app|version', { ok: '1.2.20' });
      await flushMicrotasks();
    });
    expect(footer()).toBe('版本: V1.2.20');
    expect(fakeBridge.callsOf('plugin:app|version')).toHaveLength(1);
  });

  it('shows "unknown" when the version query fails', async () => {
    fakeBridge.fail('plugin:app|version');
    renderHome();
    await act(flushMicrotasks);
    expect(footer()).toBe('版本: Vunknown');
  });

  it('ignores a version answer that arrives after the view has gone', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeBridge.hold('plugin:app|version');
    const view = renderHome();
    view.unmount();
    await act(async () => {
      fakeBridge.settle('plugin:app|version', { ok: '1.2.20' });
      await flushMicrotasks();
    });
    expect(errors).not.toHaveBeenCalled();
  });

  it('rotates the slogans every 3500 ms and wraps after the sixth', async () => {
    fakeBridge.answer('plugin:app|version', '1.2.20');
    renderHome();
    expect(screen.getByTestId('slogan').textContent).toBe(SLOGANS[0]);
    await act(() => vi.advanceTimersByTimeAsync(3499));
    expect(screen.getByTestId('slogan').textContent).toBe(SLOGANS[0]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByTestId('slogan').textContent).toBe(SLOGANS[1]);
    await act(() => vi.advanceTimersByTimeAsync(3500 * 5));
    expect(screen.getByTestId('slogan').textContent).toBe(SLOGANS[0]);
  });

  it('highlights the next capability every 3000 ms and the first again after 48 s', async () => {
    fakeBridge.answer('plugin:app|version', '1.2.20');
    renderHome();
    expect(banner().dataset.highlighted).toBe('0');
    expect(screen.getByTestId('orbit-showcase').textContent).toBe('自动安装软件');
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(banner().dataset.highlighted).toBe('1');
    expect(screen.getByTestId('orbit-showcase').textContent).toBe('智能卸载软件');
    await act(() => vi.advanceTimersByTimeAsync(3000 * 15));
    expect(banner().dataset.highlighted).toBe('0');
  });

  it('leaves the turning to the browser: the banner changes only when a bubble crosses into or out of the quarter', async () => {
    fakeBridge.answer('plugin:app|version', '1.2.20');
    renderHome();
    await act(flushMicrotasks);
    const pulsing = () =>
      screen.getAllByTestId('orbit-bubble').flatMap((b, i) => (b.dataset.pulsing === 'true' ? [i] : []));
    expect(pulsing()).toEqual([1, 2]);
    let changes = 0;
    const observer = new MutationObserver((records) => (changes += records.length));
    observer.observe(banner(), { attributes: true, childList: true, subtree: true });
    // Entry 15 reaches 315 degrees after 15 degrees of turning, 900 ms.
    await act(() => vi.advanceTimersByTimeAsync(890));
    expect(pulsing()).toEqual([1, 2]);
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(pulsing()).toEqual([1, 2, 15]);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    observer.disconnect();
    // A redraw per step of the turn would change the 16 bubbles some 60 times in these 1.9 s.
    expect(changes).toBeLessThan(20);
  });

  it('stops its timers when the view goes away', async () => {
    fakeBridge.answer('plugin:app|version', '1.2.20');
    const view = renderHome();
    await act(flushMicrotasks);
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('reports ENTER_DEPLOY and opens the wizard from the start button', async () => {
    fakeBridge.answer('plugin:app|version', '1.2.20');
    const report = vi.spyOn(eventReporter, 'report');
    renderHome();
    act(() => screen.getByRole('button', { name: '点击开始部署' }).click());
    expect(report).toHaveBeenCalledWith(13);
    expect(screen.getByTestId('where').textContent).toBe('/deploy');
    expect(screen.getByText('wizard')).toBeTruthy();
  });

  it('draws the six capability cards in order', () => {
    fakeBridge.answer('plugin:app|version', '1.2.20');
    renderHome();
    const titles = [
      '自动操作电脑',
      '浏览网页生成简报',
      '跟踪行情趋势',
      '归纳整理文件',
      '手机远程指挥电脑',
      '更多场景挖掘',
    ];
    const text = document.body.textContent ?? '';
    const positions = titles.map((t) => text.indexOf(t));
    expect(positions.every((p) => p >= 0)).toBe(true);
    expect([...positions].sort((a, b) => a - b)).toEqual(positions);
  });
});
