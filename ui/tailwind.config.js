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
      },
    },
  },
  plugins: [],
};
