// Ports for the Node.js tests: always the kernel's choice on 127.0.0.1, never a fixed one.
import { createServer } from 'node:net';

/** A port that nothing listens on right now (the kernel's choice, released at once). */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}
