// The launcher's logo: a white mark on a near-black rounded square, as in the window icon.
export default function LogoMark() {
  return (
    <svg className="logo-mark" viewBox="0 0 64 64" role="img" aria-label="Zerkavo">
      <rect width="64" height="64" rx="14" fill="#0A0B0E" />
      <path d="M18 18h28v6L28 40h18v6H18v-6l18-16H18z" fill="#FFFFFF" />
    </svg>
  );
}
