export const LOGO_SRC = '/logo-192.png';

/** The program's logo: corners rounded by 20 %, not draggable as an image. */
export function AppLogo({ size = 32 }: { size?: number }) {
  return (
    <img
      src={LOGO_SRC}
      alt="OpenClaw"
      width={size}
      height={size}
      draggable={false}
      style={{ width: size, height: size, borderRadius: '20%' }}
    />
  );
}
