// The profile card at the top of the settings page: the avatar picker, the
// shown name with its edit button, the e-mail or phone, and sign-out; signed
// out, a placeholder and the sign-in button.

import { useEffect, useRef, useState } from "react";

import { updateAvatar, updateUsername } from "../cloud/operations/auth";
import { uploadBytes } from "../cloud/operations/blobs";
import { useTranslation, type TranslationKey } from "../i18n";
import { ImageProcessingError, processImage, type ImageProcessingCode } from "../shared/processImage";
import { AVATAR_ACCEPT } from "../shared/avatarUpload";
import { Button } from "../ui/Button";
import { cx } from "../ui/classNames";
import { useErrorToast } from "../ui/useErrorToast";
import { useToast } from "../ui/Toast";
import {
  loadSystemAvatars,
  placeholderAvatar,
  rememberAccountAvatar,
  useAccountAvatar,
  type SystemAvatar,
} from "./accountAvatar";
import { requestSignIn, requestSignOut } from "./AccountHost";
import {
  accountDisplayName,
  isValidUsername,
  limitUsernameInput,
  normalizeUsername,
  replaceSessionUser,
  useCurrentUser,
  type AuthUser,
} from "../state/authStore";
import "./profile.css";

const IMAGE_MESSAGES: Record<ImageProcessingCode, TranslationKey> = {
  "unsupported-type": "common.imageTypeError",
  "source-too-large": "common.imageSourceTooLarge",
  "dimensions-too-large": "common.imageDimensionsTooLarge",
  "output-too-large": "common.imageOutputTooLarge",
  "encoding-failed": "common.imageProcessFailed",
};

function UsernameEditor({ user }: { user: AuthUser }) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const report = useErrorToast();
  const shown = accountDisplayName(user) || "Brevandor";
  const [draft, setDraft] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const inputRef = useRef<HTMLInputElement | null>(null);
  const cancelled = useRef(false);

  useEffect(() => {
    if (draft !== null) inputRef.current?.focus();
    // Only on entering edit mode.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [draft !== null]);

  const save = async () => {
    if (draft === null || saving) return;
    if (cancelled.current) {
      cancelled.current = false;
      return;
    }
    const name = normalizeUsername(draft);
    if (!isValidUsername(name)) {
      const message = t("settings.usernameRequired");
      report(message, message, { flow: "username-validate" });
      inputRef.current?.focus();
      return;
    }
    if (name === normalizeUsername(user.username ?? "")) {
      setDraft(null);
      return;
    }
    setSaving(true);
    try {
      replaceSessionUser(await updateUsername(name));
      setDraft(null);
      showToast(t("settings.usernameSaved"), "success");
    } catch (error) {
      report(error, t("settings.usernameSaveFailed"), { flow: "username-save" });
    } finally {
      setSaving(false);
    }
  };

  if (draft === null) {
    return (
      <span className="settings-user-card__name-row">
        <span className="settings-user-card__name">{shown}</span>
        <button
          type="button"
          className="settings-user-card__edit"
          aria-label={t("settings.usernameEdit")}
          title={t("settings.usernameEdit")}
          onClick={() => {
            cancelled.current = false;
            setDraft(accountDisplayName(user));
          }}
        >
          ✎
        </button>
      </span>
    );
  }
  return (
    <input
      ref={inputRef}
      className="settings-user-card__input"
      aria-label={t("settings.usernameLabel")}
      value={draft}
      disabled={saving}
      onChange={(event) => setDraft(limitUsernameInput(event.target.value))}
      onBlur={() => void save()}
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          event.currentTarget.blur();
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          cancelled.current = true;
          setDraft(null);
        }
      }}
    />
  );
}

function AvatarPicker({ user }: { user: AuthUser }) {
  const { t } = useTranslation();
  const report = useErrorToast();
  const [open, setOpen] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [preview, setPreview] = useState<string | null>(null);
  const [avatars, setAvatars] = useState<SystemAvatar[]>([]);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const fileRef = useRef<HTMLInputElement | null>(null);
  const avatar = useAccountAvatar(user.avatarUrl, user.id, preview);

  useEffect(() => {
    if (!open) return;
    let live = true;
    loadSystemAvatars().then(
      (list) => {
        if (live) setAvatars(list);
      },
      () => undefined,
    );
    const onPress = (event: MouseEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress, true);
    return () => {
      live = false;
      document.removeEventListener("mousedown", onPress, true);
    };
  }, [open]);

  const choose = async (entry: SystemAvatar) => {
    const ref = entry.blobRef ?? entry.key;
    setPreview(null);
    rememberAccountAvatar(user.id, ref, entry.url);
    try {
      replaceSessionUser(await updateAvatar(ref));
      setOpen(false);
    } catch (error) {
      report(error, t("errors.network"), { flow: "avatar-upload" });
    }
  };

  const upload = async (file: File) => {
    setUploading(true);
    try {
      let bytes: Uint8Array;
      try {
        bytes = (await processImage(file, "avatar")).bytes;
      } catch (error) {
        const message = t(error instanceof ImageProcessingError ? IMAGE_MESSAGES[error.code] : "common.imageProcessFailed");
        report(message, message, { flow: "avatar-upload" });
        return;
      }
      const ref = `blob:${await uploadBytes(bytes)}`;
      const url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "image/webp" }));
      rememberAccountAvatar(user.id, ref, url);
      replaceSessionUser(await updateAvatar(ref));
      setPreview(url);
      setOpen(false);
    } catch (error) {
      report(error, t("errors.network"), { flow: "avatar-upload" });
    } finally {
      setUploading(false);
    }
  };

  const current = user.avatarUrl ?? "";
  const label = t("profile.chooseAvatar");
  return (
    <div ref={rootRef} className="avatar-picker">
      <button
        type="button"
        className="avatar-picker__trigger"
        aria-label={label}
        title={label}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <img className="avatar-picker__image" src={avatar.src} alt="" draggable={false} />
      </button>
      {open && (
        <div className="avatar-picker__popover" role="dialog" aria-label={label}>
          <button
            type="button"
            className={cx("avatar-picker__tile", "avatar-picker__upload")}
            disabled={uploading}
            onClick={() => fileRef.current?.click()}
          >
            {preview && <img className="avatar-picker__image" src={preview} alt="" draggable={false} />}
            <span className="avatar-picker__upload-label">{t(preview ? "common.imageChoiceReplace" : "common.imageChoiceUpload")}</span>
          </button>
          {avatars.map((entry, index) => {
            const selected = !preview && (current === entry.blobRef || current === entry.key);
            return (
              <button
                key={entry.id}
                type="button"
                className={cx("avatar-picker__tile", selected && "avatar-picker__tile--selected")}
                aria-pressed={selected}
                aria-label={t("profile.presetAvatar", { number: index + 1 })}
                onClick={() => void choose(entry)}
              >
                <img className="avatar-picker__image" src={entry.url} alt="" draggable={false} />
              </button>
            );
          })}
          <input
            ref={fileRef}
            type="file"
            className="avatar-picker__file"
            accept={AVATAR_ACCEPT}
            hidden
            onChange={(event) => {
              const file = event.target.files?.[0];
              event.target.value = "";
              if (file) void upload(file);
            }}
          />
        </div>
      )}
    </div>
  );
}

export function ProfileCard() {
  const { t } = useTranslation();
  const user = useCurrentUser();
  if (!user) {
    return (
      <div className="settings-user-card settings-user-card--signed-out">
        <img className="avatar-picker__image" src={placeholderAvatar(null)} alt="" draggable={false} />
        <span className="settings-user-card__name">{t("settings.notSignedIn")}</span>
        <Button size="small" onClick={requestSignIn}>
          {t("authDialog.loginNow")}
        </Button>
      </div>
    );
  }
  const shown = accountDisplayName(user) || "Brevandor";
  const contact = user.email || user.phone;
  return (
    <div className="settings-user-card">
      <AvatarPicker user={user} />
      <div className="settings-user-card__identity">
        <UsernameEditor user={user} />
        {contact && contact !== shown && <span className="settings-user-card__contact">({contact})</span>}
      </div>
      <Button size="small" onClick={requestSignOut}>
        {t("settings.logout")}
      </Button>
    </div>
  );
}
