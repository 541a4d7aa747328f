// Joining a space by its six-character invite code, typed or pasted into six
// cells.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";

import { useNavigationStore } from "../chrome/navigation";
import { useTranslation } from "../i18n";
import { Button } from "../ui/Button";
import { Dialog } from "../ui/Dialog";
import { useToast } from "../ui/Toast";
import { joinSpace, type Reload } from "./teamActions";
import { INVITE_CODE_LENGTH, normalizeInviteCode } from "../state/workspaces";
import "./spaces.css";

const EMPTY = Array<string>(INVITE_CODE_LENGTH).fill("");

export function JoinByCodeDialog({
  open,
  accountId,
  reload,
  onClose,
}: {
  open: boolean;
  accountId: string;
  reload: Reload;
  onClose(): void;
}) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const [cells, setCells] = useState<string[]>(EMPTY);
  const [error, setError] = useState<string | null>(null);
  const [joining, setJoining] = useState(false);
  const refs = useRef<(HTMLInputElement | null)[]>([]);
  const focus = (index: number) => refs.current[Math.max(0, Math.min(INVITE_CODE_LENGTH - 1, index))]?.focus();

  useEffect(() => {
    if (!open) return;
    setCells(EMPTY);
    setError(null);
    const timer = setTimeout(() => focus(0), 0);
    return () => clearTimeout(timer);
  }, [open]);

  const write = (index: number, text: string) => {
    setError(null);
    const chars = normalizeInviteCode(text);
    const next = [...cells];
    if (chars.length === 0) {
      next[index] = "";
      setCells(next);
      return;
    }
    const from = chars.length === INVITE_CODE_LENGTH ? 0 : index;
    const taken = chars.slice(0, INVITE_CODE_LENGTH - from);
    for (let i = 0; i < taken.length; i++) next[from + i] = taken[i];
    setCells(next);
    focus(from + taken.length);
  };

  const submit = async () => {
    if (joining) return;
    const code = cells.join("");
    if (code.length < INVITE_CODE_LENGTH) {
      setError(t("teamSkills.joinByCodeInvalidFormat"));
      return;
    }
    setJoining(true);
    try {
      const space = await joinSpace(accountId, code, reload);
      const nav = useNavigationStore.getState();
      if (nav.route.page !== "team-skills") nav.navigate({ page: "team-skills" });
      showToast(t("teamSkills.joinByCodeSuccess", { name: space.name }), "success");
      onClose();
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : "";
      setError(message !== "" ? message : t("teamSkills.joinByCodeFailed"));
    } finally {
      setJoining(false);
    }
  };

  const onKeyDown = (index: number, event: KeyboardEvent<HTMLInputElement>) => {
    const clear = (at: number) => {
      setError(null);
      setCells((current) => current.map((c, i) => (i === at ? "" : c)));
    };
    switch (event.key) {
      case "ArrowLeft":
        focus(index - 1);
        break;
      case "ArrowRight":
        focus(index + 1);
        break;
      case "Home":
        focus(0);
        break;
      case "End":
        focus(INVITE_CODE_LENGTH - 1);
        break;
      case "Backspace":
        if (cells[index] !== "") clear(index);
        else if (index > 0) {
          clear(index - 1);
          focus(index - 1);
        }
        break;
      case "Delete":
        clear(index);
        break;
      case "Enter":
        void submit();
        break;
      default:
        return;
    }
    event.preventDefault();
  };

  const cell = (index: number) => (
    <input
      key={index}
      ref={(node) => {
        refs.current[index] = node;
      }}
      className="join-by-code__cell"
      aria-label={`${t("teamSkills.joinByCodeLabel")} ${index + 1}`}
      inputMode="text"
      autoComplete="off"
      spellCheck={false}
      value={cells[index]}
      disabled={joining}
      onFocus={(event) => event.currentTarget.select()}
      onKeyDown={(event) => onKeyDown(index, event)}
      onPaste={(event) => {
        event.preventDefault();
        write(index, event.clipboardData.getData("text"));
      }}
      onChange={(event) => write(index, event.currentTarget.value.replace(cells[index], "") || event.currentTarget.value)}
    />
  );

  return (
    <Dialog
      open={open}
      className="join-by-code-dialog"
      title={t("teamSkills.joinByCodeTitle")}
      description={t("teamSkills.joinByCodeDescription")}
      closeDisabled={joining}
      onClose={() => {
        if (!joining) onClose();
      }}
      actions={
        <>
          <Button variant="secondary" disabled={joining} onClick={onClose}>
            {t("teamSkills.cancel")}
          </Button>
          <Button variant="primary" busy={joining} disabled={cells.some((c) => c === "")} onClick={() => void submit()}>
            {t("teamSkills.joinByCodeConfirm")}
          </Button>
        </>
      }
    >
      <div className="join-by-code">
        <div className="join-by-code__cells">
          {[0, 1, 2].map(cell)}
          <span className="join-by-code__separator" aria-hidden="true">
            -
          </span>
          {[3, 4, 5].map(cell)}
        </div>
        {error !== null && (
          <p className="join-by-code__error" role="alert">
            {error}
          </p>
        )}
      </div>
    </Dialog>
  );
}
