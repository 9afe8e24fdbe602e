import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { EventCode, reportEvent } from '../reporting';
import { appVersion } from '../shellops';
import { CAPABILITY_CARDS, gradientCss, SLOGANS } from './content';
import { nextIndex, SLOGAN_INTERVAL_MS, SLOGAN_SLIDE_MS } from './orbit';
import { OrbitBanner } from './OrbitBanner';
import './orbit.css';
import { useFrameClock } from './stepped';

/**
 * The slogan on show, advancing every 3500 ms and wrapping after the last; `leaving` is set for
 * the last 500 ms before each change, while the old slogan slides out.
 */
export function useSloganIndex(count: number) {
  const [index, setIndex] = useState(0);
  const [leaving, setLeaving] = useState(false);
  useEffect(() => {
    let leave: ReturnType<typeof setTimeout> | undefined;
    const scheduleLeave = () => {
      leave = setTimeout(() => setLeaving(document.visibilityState !== 'hidden'), SLOGAN_INTERVAL_MS - SLOGAN_SLIDE_MS);
    };
    scheduleLeave();
    const timer = setInterval(() => {
      // A hidden window shows nothing; the slogans move on once it shows again.
      if (document.visibilityState === 'hidden') return;
      setIndex((i) => nextIndex(i, count));
      setLeaving(false);
      clearTimeout(leave);
      scheduleLeave();
    }, SLOGAN_INTERVAL_MS);
    return () => {
      clearInterval(timer);
      clearTimeout(leave);
    };
  }, [count]);
  return { index, leaving };
}

/** The program version for the footer: null until known, "unknown" when the query failed. */
function useFooterVersion() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let shown = true;
    appVersion().then(
      (v) => shown && setVersion(v),
      () => shown && setVersion('unknown'),
    );
    return () => {
      shown = false;
    };
  }, []);
  return version;
}

const START_GRADIENT = gradientCss({ from: '#ef4444', to: '#f97316' });

/** The start view: what the assistant can do, and the way into the deployment wizard. */
export function HomePage() {
  const navigate = useNavigate();
  const slogan = useSloganIndex(SLOGANS.length);
  const version = useFooterVersion();
  const sloganBox = useRef<HTMLDivElement>(null);
  // A slogan's slide changes on the banner's frames, not between them.
  useFrameClock(sloganBox);

  const startDeploy = () => {
    reportEvent(EventCode.ENTER_DEPLOY);
    navigate('/deploy');
  };

  return (
    <div className="flex min-h-full flex-col">
      <section className="relative h-48 shrink-0 overflow-hidden">
        <OrbitBanner />
        <div className="pointer-events-none absolute left-8 top-1/2 z-10 max-w-[28rem] -translate-y-1/2">
          <h1 className="text-3xl font-bold text-white">
            真正能做事的{' '}
            <span className="bg-gradient-to-r from-orange-500 via-red-500 to-pink-500 bg-clip-text text-transparent">
              AI私人助理
            </span>
          </h1>
          <div ref={sloganBox} className="relative mt-3 h-6 overflow-hidden">
            {/* A new key for each slogan: it slides in as it appears; the old one slides out first. */}
            <p
              key={slogan.index}
              className={`text-base text-white/85 ${slogan.leaving ? 'slogan-leave' : 'slogan-enter'}`}
              data-testid="slogan"
            >
              {SLOGANS[slogan.index]}
            </p>
          </div>
        </div>
      </section>

      <section className="flex flex-1 flex-col bg-gradient-to-b from-slate-100 to-white p-8">
        <div className="grid grid-cols-3 gap-4">
          {CAPABILITY_CARDS.map(({ title, icon: Icon, gradient }) => (
            <div
              key={title}
              className="group flex items-center gap-3 rounded-xl bg-white p-4 shadow-sm transition-shadow duration-300 hover:shadow-lg"
            >
              <div
                className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg transition-transform duration-300 group-hover:scale-110"
                style={{ background: gradientCss(gradient) }}
              >
                <Icon size={20} className="text-white" />
              </div>
              <span className="text-sm font-bold text-slate-800">{title}</span>
            </div>
          ))}
        </div>
        <div className="flex min-h-[80px] flex-1 items-center justify-center">
          <button
            type="button"
            onClick={startDeploy}
            className="rounded-full px-12 py-4 text-xl font-bold text-white shadow-lg transition-all duration-300 hover:scale-105 hover:shadow-2xl"
            style={{ background: START_GRADIENT }}
          >
            点击开始部署
          </button>
        </div>
      </section>

      <footer className="rounded-b-2xl border-t border-slate-200 bg-white px-6 py-2 text-right text-xs text-slate-500">
        版本: V{version ?? '...'}
      </footer>
    </div>
  );
}
