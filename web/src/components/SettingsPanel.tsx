// The settings view: the interface language and the running version.
import { LOCALE_NAMES, SUPPORTED_LOCALES, translate, useLocale } from "../i18n";

export default function SettingsPanel({ appVersion }: { appVersion: string }) {
  const [currentLocale, setLocale] = useLocale();
  return (
    <div className="settings-panel">
      <section className="settings-section">
        <h2 className="settings-heading">{translate("settings.languageHeading")}</h2>
        <p className="settings-hint">{translate("settings.languageHint")}</p>
        <div className="locale-grid">
          {SUPPORTED_LOCALES.map((code) => (
            <button
              key={code}
              type="button"
              className={code === currentLocale ? "locale-tile active" : "locale-tile"}
              onClick={() => setLocale(code)}
            >
              <span className="locale-code">{code.toUpperCase()}</span>
              <span className="locale-name">{LOCALE_NAMES[code]}</span>
            </button>
          ))}
        </div>
      </section>
      <section className="settings-section">
        <h2 className="settings-heading">{translate("settings.aboutHeading")}</h2>
        <p className="settings-about">{translate("settings.aboutBody", { version: appVersion })}</p>
      </section>
    </div>
  );
}
