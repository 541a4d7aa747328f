// The trial action on a space skill card. Clicks and key presses stay on the
// button: the card around it opens the detail view.

import type { KeyboardEvent, MouseEvent } from "react";

import { useTranslation } from "../../i18n";
import { Button } from "../../ui/Button";
import { Tooltip } from "../../ui/Tooltip";

import "./trials.css";

export interface SkillTrialButtonProps {
  busy: boolean;
  // Why a trial is not offered, or null.
  disabledReason: string | null;
  onTry(): void;
}

export function SkillTrialButton({ busy, disabledReason, onTry }: SkillTrialButtonProps) {
  const { t } = useTranslation();
  const onClick = (event: MouseEvent) => {
    event.stopPropagation();
    if (disabledReason || busy) return;
    onTry();
  };
  const onKeyDown = (event: KeyboardEvent) => event.stopPropagation();
  return (
    <Tooltip content={disabledReason ?? t("deviceSkills.tryCloudSkillHint")} delayDuration={500} disabled={busy}>
      <Button
        size="small"
        className="skill-trial-button"
        data-testid="skill-trial-card-button"
        busy={busy}
        aria-disabled={disabledReason ? true : undefined}
        onClick={onClick}
        onKeyDown={onKeyDown}
      >
        {t("deviceSkills.tryCloudSkill")}
      </Button>
    </Tooltip>
  );
}
