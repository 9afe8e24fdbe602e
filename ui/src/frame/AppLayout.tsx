import { useCallback, useEffect, useRef, useState } from 'react';
import { Outlet, useLocation, useNavigate } from 'react-router-dom';
import { CustomerServiceDialog } from '../shared/CustomerServiceDialog';
import { EventCode, reportEvent } from '../reporting';
import { openAddress } from '../shared/links';
import { GUIDE_URL, WEBSITE_URL } from '../state';
import { exitApp } from './exit';
import { askDeployedOnce } from './startup';
import { TitleBar } from './TitleBar';
import { menuPositionFor, TitleMenu, type MenuPosition } from './TitleMenu';

const CARD_BACKGROUND =
  'linear-gradient(to bottom right, oklch(20.8% 0.042 265.755), oklch(27.9% 0.041 260.031), oklch(20.8% 0.042 265.755))';

/** The frame of every view: the card, the title bar with its menu, and the content area. */
export function AppLayout() {
  const navigate = useNavigate();
  const location = useLocation();
  // The redirect compares against the route of the layout's first display.
  const firstPath = useRef(location.pathname);
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  const menuButtonRef = useRef<HTMLButtonElement>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [menuPosition, setMenuPosition] = useState<MenuPosition>({ top: 0, right: 0 });
  const [contactOpen, setContactOpen] = useState(false);

  useEffect(() => {
    let shown = true;
    askDeployedOnce().then(
      (deployed) => {
        if (shown && deployed && firstPath.current === '/') navigateRef.current('/dashboard', { replace: true });
      },
      () => {},
    );
    return () => {
      shown = false;
    };
  }, []);

  const closeMenu = useCallback(() => setMenuOpen(false), []);

  const toggleMenu = () => {
    if (menuOpen) {
      setMenuOpen(false);
      return;
    }
    const button = menuButtonRef.current;
    if (button) setMenuPosition(menuPositionFor(button.getBoundingClientRect(), window.innerWidth));
    setMenuOpen(true);
  };

  const openContact = () => {
    reportEvent(EventCode.OPEN_CUSTOMER_SERVICE);
    setContactOpen(true);
  };

  return (
    <div className="flex h-full w-full flex-col overflow-hidden rounded-2xl" style={{ background: CARD_BACKGROUND }}>
      <TitleBar
        menuButtonRef={menuButtonRef}
        onContact={openContact}
        onToggleMenu={toggleMenu}
        onClose={() => void exitApp()}
      />
      <main className="relative flex-1 overflow-auto">
        <Outlet />
      </main>
      <TitleMenu
        open={menuOpen}
        position={menuPosition}
        menuButtonRef={menuButtonRef}
        onDismiss={closeMenu}
        onContact={() => {
          closeMenu();
          openContact();
        }}
        onGuide={() => {
          closeMenu();
          reportEvent(EventCode.OPEN_GUIDE);
          openAddress(GUIDE_URL);
        }}
        onWebsite={() => {
          closeMenu();
          reportEvent(EventCode.OPEN_WEBSITE);
          openAddress(WEBSITE_URL);
        }}
        onRedeploy={() => {
          reportEvent(EventCode.REDEPLOY);
          navigate('/deploy');
          closeMenu();
        }}
        onExit={() => {
          closeMenu();
          void exitApp();
        }}
      />
      <CustomerServiceDialog open={contactOpen} onClose={() => setContactOpen(false)} />
    </div>
  );
}
