import searchImg from "../assets/search.svg";
import iconDark from "../assets/icon-dark.svg";
import welcomeImg from "../assets/welcome.svg";

const TILE = { sm: "4rem", md: "6rem", lg: "8rem" } as const;

export function StateIllustration({ state, size = "md", message }: { state: "empty" | "loading" | "success" | "thinking"; size?: "sm" | "md" | "lg"; message?: string }) {
  const tile = TILE[size];
  let picture;
  if (state === "thinking") {
    picture = <img src={welcomeImg} alt="" style={{ width: "18rem" }} />;
  } else {
    picture = (
      <div className={`illu illu-${state}`} style={{ width: tile, height: tile }}>
        <div className="illu-glow" />
        {state === "empty"
          ? <div className="illu-tile"><img src={searchImg} alt="" style={{ width: "60%" }} /></div>
          : <img className="illu-icon" src={iconDark} alt="" />}
      </div>
    );
  }
  return (
    <div className="illu-wrap">
      {picture}
      {message && <p className="illu-message">{message}</p>}
    </div>
  );
}
