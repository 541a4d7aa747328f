// The two-step dialog that creates a team or creator space: first the
// audience, then the avatar, name and description.

import { useRef, useState } from "react";

import { useNavigationStore } from "../chrome/navigation";
import { useTranslation } from "../i18n";
import { Button } from "../ui/Button";
import { cx } from "../ui/classNames";
import { Dialog } from "../ui/Dialog";
import { Field, Input } from "../ui/Field";
import { useFailureToast } from "../ui/useFailureToast";
import { AVATAR_ACCEPT, AvatarFailure, uploadAvatar, type UploadedAvatar } from "../shared/avatarUpload";
import type { SpaceDraft, TeamActions } from "./teamActions";
import "./spaces.css";

export const NAME_MAX = 80;
export const DESCRIPTION_MAX = 500;

type Audience = SpaceDraft["workspaceType"];

// The avatar picker of a space: chooses a picture, processes and uploads it,
// and hands back its hash and local picture.
export function SpaceAvatarButton({
  avatar,
  fallback,
  disabled,
  onUploaded,
  onBusyChange,
}: {
  avatar: string | null;
  fallback?: React.ReactNode;
  disabled?: boolean;
  onUploaded(avatar: UploadedAvatar): void;
  onBusyChange?(busy: boolean): void;
}) {
  const { t } = useTranslation();
  const reportFailure = useFailureToast();
  const input = useRef<HTMLInputElement | null>(null);
  const [busy, setBusy] = useState(false);
  const hasPicture = avatar !== null || fallback !== undefined;
  const pick = async (file: File | undefined) => {
    if (!file) return;
    setBusy(true);
    onBusyChange?.(true);
    try {
      onUploaded(await uploadAvatar(file));
    } catch (error) {
      if (error instanceof AvatarFailure) {
        const failure = error.flow === "avatar-upload" ? error.failure : null;
        reportFailure(failure, error.messageKey, error.flow);
      } else reportFailure(error, "teamSkills.teamAvatarUploadError", "avatar-upload");
    } finally {
      setBusy(false);
      onBusyChange?.(false);
    }
  };
  return (
    <button
      type="button"
      className={cx("space-avatar-button", busy && "space-avatar-button--busy")}
      aria-label={t(hasPicture ? "teamSkills.teamAvatarChange" : "teamSkills.teamAvatarAdd")}
      aria-busy={busy || undefined}
      disabled={busy || disabled}
      onClick={() => input.current?.click()}
    >
      {avatar !== null ? <img src={avatar} alt="" draggable={false} /> : fallback}
      {busy ? <span className="space-avatar-button__spinner" aria-hidden="true" /> : null}
      <span className="space-avatar-button__caption">{t("teamSkills.teamAvatarChange")}</span>
      <input
        ref={input}
        type="file"
        hidden
        accept={AVATAR_ACCEPT}
        data-testid="space-avatar-input"
        onChange={(event) => {
          const file = event.currentTarget.files?.[0];
          event.currentTarget.value = "";
          void pick(file);
        }}
      />
    </button>
  );
}

// The picture of an audience: a team around a shared shelf of skills, or one
// creator whose skills go out to many followers. Drawn in the theme's colours.
function AudienceIllustration({ audience }: { audience: Audience }) {
  const person = (x: number, y: number, r: number, tone: string) => (
    <g key={`${x}-${y}`} fill={tone}>
      <circle cx={x} cy={y} r={r} />
      <path d={`M${x - r * 1.7} ${y + r * 3.2} a${r * 1.7} ${r * 1.7} 0 0 1 ${r * 3.4} 0 z`} />
    </g>
  );
  if (audience === "team") {
    return (
      <svg viewBox="0 0 160 72" width="100%" height="100%">
        <rect x="52" y="40" width="56" height="24" rx="4" className="team-create-dialog__art-shelf" />
        <rect x="60" y="46" width="12" height="12" rx="2" className="team-create-dialog__art-accent" />
        <rect x="74" y="46" width="12" height="12" rx="2" className="team-create-dialog__art-accent" opacity="0.7" />
        <rect x="88" y="46" width="12" height="12" rx="2" className="team-create-dialog__art-accent" opacity="0.45" />
        {person(34, 26, 7, "var(--tarnix-color-primary-base)")}
        {person(80, 16, 7, "var(--tarnix-color-primary-base)")}
        {person(126, 26, 7, "var(--tarnix-color-primary-base)")}
      </svg>
    );
  }
  return (
    <svg viewBox="0 0 160 72" width="100%" height="100%">
      {person(40, 28, 9, "var(--tarnix-color-primary-base)")}
      <path d="M62 22 q8 14 0 28 M70 16 q12 20 0 40" fill="none" stroke="var(--tarnix-color-primary-base)" strokeWidth="3" strokeLinecap="round" opacity="0.6" />
      {person(104, 18, 5, "var(--tarnix-color-text-secondary)")}
      {person(124, 30, 5, "var(--tarnix-color-text-secondary)")}
      {person(104, 44, 5, "var(--tarnix-color-text-secondary)")}
      {person(140, 16, 4, "var(--tarnix-color-text-tertiary)")}
      {person(142, 46, 4, "var(--tarnix-color-text-tertiary)")}
    </svg>
  );
}

export function TeamCreateDialog({ open, onClose, actions }: { open: boolean; onClose(): void; actions: TeamActions }) {
  const { t } = useTranslation();
  const [step, setStep] = useState<"type" | "info">("type");
  const [audience, setAudience] = useState<Audience>("team");
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [avatar, setAvatar] = useState<UploadedAvatar | null>(null);
  const [uploading, setUploading] = useState(false);

  const reset = () => {
    setStep("type");
    setAudience("team");
    setName("");
    setDescription("");
    if (avatar) URL.revokeObjectURL(avatar.previewUrl);
    setAvatar(null);
  };
  const close = () => {
    if (actions.creating) return;
    reset();
    onClose();
  };
  const confirm = async () => {
    if (actions.creating || name.trim() === "") return;
    // A failure is reported by the actions' owner; the dialog stays open.
    const created = await actions.create({ name, workspaceType: audience, description, avatarBlobHash: avatar?.hash ?? null });
    if (!created) return;
    reset();
    onClose();
    useNavigationStore.getState().navigate({ page: "team-skills" });
  };

  const audiences: { value: Audience; title: string; description: string }[] = [
    { value: "team", title: t("teamSkills.createAudienceTeamTitle"), description: t("teamSkills.createAudienceTeamDescription") },
    {
      value: "creator",
      title: t("teamSkills.createAudienceCreatorTitle"),
      description: t("teamSkills.createAudienceCreatorDescription"),
    },
  ];

  if (step === "type") {
    return (
      <Dialog
        open={open}
        className="team-create-dialog"
        title={t("teamSkills.createTypeTitle")}
        onClose={close}
        actions={
          <>
            <Button variant="secondary" onClick={close}>
              {t("teamSkills.cancel")}
            </Button>
            <Button variant="primary" onClick={() => setStep("info")}>
              {t("teamSkills.confirmNext")}
            </Button>
          </>
        }
      >
        <div className="team-create-dialog__audiences" role="radiogroup" aria-label={t("teamSkills.createTypeTitle")}>
          {audiences.map((option) => (
            <button
              key={option.value}
              type="button"
              role="radio"
              aria-checked={audience === option.value}
              className={cx("team-create-dialog__audience", audience === option.value && "team-create-dialog__audience--active")}
              onClick={() => setAudience(option.value)}
            >
              <span className={cx("team-create-dialog__illustration", `team-create-dialog__illustration--${option.value}`)} aria-hidden="true">
                <AudienceIllustration audience={option.value} />
              </span>
              <span className="team-create-dialog__audience-title">{option.title}</span>
              <span className="team-create-dialog__audience-description">{option.description}</span>
            </button>
          ))}
        </div>
      </Dialog>
    );
  }

  const descriptionId = "team-create-description";
  return (
    <Dialog
      open={open}
      className="team-create-dialog"
      title={t("teamSkills.createInfoTitle")}
      onClose={close}
      closeDisabled={actions.creating}
      actions={
        <>
          <Button variant="secondary" disabled={actions.creating} onClick={() => setStep("type")}>
            {t("teamSkills.confirmBack")}
          </Button>
          <Button
            variant="primary"
            busy={actions.creating}
            disabled={name.trim() === "" || uploading}
            onClick={() => void confirm()}
          >
            {t(audience === "creator" ? "teamSkills.creatorCreateBetaFree" : "teamSkills.confirmCreate")}
          </Button>
        </>
      }
    >
      <div className="team-create-dialog__info">
        <SpaceAvatarButton
          avatar={avatar?.previewUrl ?? null}
          disabled={actions.creating}
          onBusyChange={setUploading}
          onUploaded={(next) => {
            if (avatar) URL.revokeObjectURL(avatar.previewUrl);
            setAvatar(next);
          }}
        />
        <Input
          label={t("teamSkills.teamName")}
          placeholder={t("teamSkills.teamNamePlaceholder")}
          maxLength={NAME_MAX}
          value={name}
          autoFocus
          onChange={(event) => setName(event.currentTarget.value)}
        />
        <Field label={t("teamSkills.teamDescription")} htmlFor={descriptionId}>
          <textarea
            id={descriptionId}
            className="ui-input ui-textarea"
            placeholder={t("teamSkills.teamDescriptionPlaceholder")}
            maxLength={DESCRIPTION_MAX}
            rows={4}
            value={description}
            onChange={(event) => setDescription(event.currentTarget.value)}
          />
        </Field>
      </div>
    </Dialog>
  );
}
