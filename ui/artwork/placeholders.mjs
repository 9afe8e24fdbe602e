// Draws the program's own placeholder artwork (logos, model-provider logos, the contact QR image)
// into ui/public at the paths the page asks for. Run: node ui/artwork/placeholders.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'public');

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function png(width, height, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0;
    rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const hex = (h) => [parseInt(h.slice(1, 3), 16), parseInt(h.slice(3, 5), 16), parseInt(h.slice(5, 7), 16)];
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

function distToSegment(px, py, [ax, ay], [bx, by]) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy || 1)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}
const nearPolyline = (points, width) => (x, y) => {
  for (let i = 1; i < points.length; i++) if (distToSegment(x, y, points[i - 1], points[i]) <= width / 2) return true;
  return false;
};
const ring = (cx, cy, r, width) => (x, y) => Math.abs(Math.hypot(x - cx, y - cy) - r) <= width / 2;
const union = (...shapes) => (x, y) => shapes.some((s) => s(x, y));
const roundedSquare = (radius) => (x, y) => {
  const qx = Math.max(Math.abs(x - 0.5) - (0.5 - radius), 0);
  const qy = Math.max(Math.abs(y - 0.5) - (0.5 - radius), 0);
  return Math.hypot(qx, qy) <= radius;
};

/** Renders a tile: a rounded square in a diagonal gradient with a white glyph, 3×3 supersampled. */
function tile(size, from, to, glyph, cornerRadius = 0.22) {
  const buf = Buffer.alloc(size * size * 4);
  const a = hex(from);
  const b = hex(to);
  const inside = roundedSquare(cornerRadius);
  const S = 3;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let cover = 0;
      let white = 0;
      for (let sy = 0; sy < S; sy++) {
        for (let sx = 0; sx < S; sx++) {
          const x = (px + (sx + 0.5) / S) / size;
          const y = (py + (sy + 0.5) / S) / size;
          if (!inside(x, y)) continue;
          cover++;
          if (glyph(x, y)) white++;
        }
      }
      const [r, g, bl] = mix(mix(a, b, (px + py) / (2 * size)), [255, 255, 255], cover ? white / cover : 0);
      const o = (py * size + px) * 4;
      buf[o] = r;
      buf[o + 1] = g;
      buf[o + 2] = bl;
      buf[o + 3] = Math.round((cover / (S * S)) * 255);
    }
  }
  return png(size, size, buf);
}

/** A QR-like placeholder: three finder squares and a fixed pseudo-random module field. */
function qrPlaceholder(width, height) {
  const buf = Buffer.alloc(width * height * 4, 255);
  const modules = 29;
  const cell = Math.floor(Math.min(width, height) / (modules + 8));
  const ox = Math.floor((width - cell * modules) / 2);
  const oy = Math.floor((height - cell * modules) / 2);
  let seed = 20250701;
  const rand = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
  const dark = [];
  for (let j = 0; j < modules; j++) for (let i = 0; i < modules; i++) dark.push(rand() < 0.45);
  const finder = (i, j) => {
    for (const [fx, fy] of [[0, 0], [modules - 7, 0], [0, modules - 7]]) {
      const x = i - fx;
      const y = j - fy;
      if (x >= -1 && x <= 7 && y >= -1 && y <= 7) {
        if (x < 0 || y < 0 || x > 6 || y > 6) return false;
        const edge = Math.min(x, y, 6 - x, 6 - y);
        return edge !== 1;
      }
    }
    return undefined;
  };
  for (let py = 0; py < height; py++) {
    for (let px = 0; px < width; px++) {
      const i = Math.floor((px - ox) / cell);
      const j = Math.floor((py - oy) / cell);
      if (i < 0 || j < 0 || i >= modules || j >= modules) continue;
      const f = finder(i, j);
      if (f ?? dark[j * modules + i]) {
        const o = (py * width + px) * 4;
        buf[o] = 17;
        buf[o + 1] = 24;
        buf[o + 2] = 39;
      }
    }
  }
  return png(width, height, buf);
}

const W = 0.09; // glyph stroke width
const glyphs = {
  V: nearPolyline([[0.3, 0.3], [0.5, 0.72], [0.7, 0.3]], 0.11),
  Z: nearPolyline([[0.3, 0.3], [0.7, 0.3], [0.3, 0.7], [0.7, 0.7]], W),
  Q: union(ring(0.5, 0.48, 0.2, W), nearPolyline([[0.58, 0.6], [0.72, 0.74]], W)),
  D: nearPolyline([[0.33, 0.28], [0.5, 0.28], [0.65, 0.35], [0.71, 0.5], [0.65, 0.65], [0.5, 0.72], [0.33, 0.72], [0.33, 0.28]], W),
  B: nearPolyline([[0.34, 0.28], [0.34, 0.72], [0.56, 0.72], [0.66, 0.66], [0.66, 0.56], [0.56, 0.5], [0.34, 0.5], [0.54, 0.5], [0.62, 0.44], [0.62, 0.34], [0.54, 0.28], [0.34, 0.28]], W),
  S: nearPolyline([[0.68, 0.3], [0.4, 0.3], [0.32, 0.38], [0.4, 0.5], [0.6, 0.5], [0.68, 0.62], [0.6, 0.7], [0.32, 0.7]], 0.12),
};

const files = {
  'logo-192.png': tile(192, '#f97316', '#ef4444', glyphs.V),
  'logo-512.png': tile(512, '#f97316', '#ef4444', glyphs.V),
  'logo.png': tile(2048, '#f97316', '#ef4444', glyphs.V),
  'assets/weixin-qr.png': qrPlaceholder(432, 392),
  'assets/ai-logos/zhipu.png': tile(128, '#3b82f6', '#6366f1', glyphs.Z),
  'assets/ai-logos/tongyiqianwen.png': tile(128, '#8b5cf6', '#a855f7', glyphs.Q),
  'assets/ai-logos/deepseek.png': tile(128, '#2563eb', '#06b6d4', glyphs.D),
  'assets/ai-logos/doubao.png': tile(128, '#0ea5e9', '#14b8a6', glyphs.B),
  'assets/ai-logos/scnet.png': tile(32, '#ef4444', '#ec4899', glyphs.S),
};

for (const [name, data] of Object.entries(files)) {
  const path = join(out, name);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, data);
  console.log(`${name}: ${data.length} bytes`);
}
