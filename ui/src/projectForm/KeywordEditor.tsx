import { useRef, useState } from "react";
import { addKeywords, hasSeparator, parseKeywords } from "./keywords";

export function KeywordEditor({ keywords, onChange, placeholder, error, id }: {
  keywords: string[]; onChange: (next: string[]) => void; placeholder: string; error: boolean; id?: string;
}) {
  const [text, setText] = useState("");
  const input = useRef<HTMLInputElement>(null);
  const commit = (t: string) => {
    const next = addKeywords(keywords, parseKeywords(t));
    setText("");
    if (next) onChange(next);
  };
  const remove = (i: number) => {
    onChange(keywords.filter((_, j) => j !== i));
    input.current?.focus();
  };
  return (
    <div className={`keyword-box${error ? " field-input-error" : ""}`} onClick={(e) => { if (e.target === e.currentTarget) input.current?.focus(); }}>
      {keywords.map((k, i) => (
        <span key={k} className="keyword-chip">
          {k}
          <button type="button" title="Remove" aria-label={`Remove keyword ${k}`} onClick={() => remove(i)}>×</button>
        </span>
      ))}
      <input
        id={id}
        ref={input}
        className="keyword-input"
        value={text}
        placeholder={keywords.length === 0 ? placeholder : "Add another"}
        onChange={(e) => {
          const v = e.target.value;
          if (v.includes(",")) commit(v);
          else setText(v);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            if (text.trim()) commit(text);
          } else if (e.key === "Backspace" && text === "" && keywords.length > 0) {
            onChange(keywords.slice(0, -1));
          }
        }}
        onPaste={(e) => {
          const pasted = e.clipboardData.getData("text");
          if (hasSeparator(pasted)) {
            e.preventDefault();
            commit(text + pasted);
          }
        }}
        onBlur={() => { if (text.trim()) commit(text); }}
      />
    </div>
  );
}
