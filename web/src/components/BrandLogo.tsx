// The maker's mark, drawn white; the dark square behind it is the logo box of the sidebar.
export default function BrandLogo() {
  return (
    <svg viewBox="0 0 512 512" fill="none" style={{ width: "100%", height: "100%" }} aria-hidden="true">
      <path
        d="M136 128h240v56L224 344h152v40H136v-56l152-160H136z"
        fill="#FFFFFF"
      />
    </svg>
  );
}
