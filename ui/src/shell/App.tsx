import { AppRoot } from '../frame';

/** The page: its frame, routes and start-up live in ../frame. */
export function App() {
  return <AppRoot />;
}
