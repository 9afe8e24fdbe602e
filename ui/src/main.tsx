import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { openExternalLinks } from './bridge';
import { openExternal } from './shellops';
import { App } from './shell/App';
import './index.css';

openExternalLinks(document, openExternal);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
