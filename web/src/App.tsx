import LogoMark from "./components/LogoMark";

export default function App() {
  return (
    <main className="app">
      <LogoMark />
      <h1 className="app-title">Zerkavo for Editor</h1>
    </main>
  );
}
