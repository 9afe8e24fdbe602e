/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  theme: {
    extend: {
      animation: {
        // One turn a second in twelve steps: each step is a frame the engine must draw, and
        // without a GPU (WebKitGTK under X, a browser without acceleration) a smooth turn
        // costs a processor core at 60 frames a second while OpenClaw works beside it.
        spin: 'spin 1s steps(12, end) infinite',
        // The status dot's pulse, 1 to 0.5 and back in 2 s, in four steps each way: about three
        // changes a second instead of one a frame. Each change repaints the window in software,
        // and a smooth pulse on the resting dashboard cost some 10 s of processor a minute.
        pulse: 'pulse 2s steps(4, jump-none) infinite',
      },
    },
  },
  plugins: [],
};
