// The poster of a new invitation: drawn on a canvas, saved as a PNG file or
// copied as an image; the code and the link copied as share texts.

import { useEffect, useState } from "react";

import { useAccountAvatar } from "../account/accountAvatar";
import { copyTextToClipboard } from "../shared/clipboard";
import { useCurrentUser } from "../state/authStore";
import { saveExportedFile } from "../bridge/commands";
import { isDesktop } from "../bridge/core";
import { saveDialog, writeClipboardImage } from "../bridge/framework";
import { fetchWorkspaceAvatar } from "../cloud/operations/workspaces";
import type { CloudWorkspace, WorkspaceInvite, WorkspaceMember } from "../cloud/records";
import { useTranslation } from "../i18n";
import { Button } from "../ui/Button";
import { Dialog } from "../ui/Dialog";
import { useToast } from "../ui/Toast";
import { useFailureToast } from "../ui/useFailureToast";
import { invitationAddress, invitationLink } from "./members";
import {
  PosterCancelled,
  drawInvitePoster,
  inviteCodeShareText,
  inviteLinkShareText,
  invitePosterInviter,
  inviterDisplayName,
  loadPicture,
  posterFileName,
  posterPng,
  posterTexts,
} from "./invitePoster";
import "./spaces.css";

export type PosterState = "drawing" | "ready" | "failed";

function fontsReady(): Promise<unknown> {
  return (document as Document & { fonts?: { ready?: Promise<unknown> } }).fonts?.ready ?? Promise.resolve();
}

// A download of `bytes` under `name`, for a page outside the desktop app.
function download(bytes: Uint8Array<ArrayBuffer>, name: string): void {
  const url = URL.createObjectURL(new Blob([bytes], { type: "image/png" }));
  const anchor = document.createElement("a");
  anchor.href = url;
  anchor.download = name;
  anchor.click();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

async function copyImage(bytes: Uint8Array<ArrayBuffer>): Promise<void> {
  if (isDesktop()) return writeClipboardImage(bytes);
  await navigator.clipboard.write([new ClipboardItem({ "image/png": new Blob([bytes], { type: "image/png" }) })]);
}

// A failure of the poster's own steps (drawing, exporting, the clipboard)
// carries an internal word, not a text for people: it is recorded by name
// and message, and the toast says what did not work in the locale's words.
function asRecord(failure: unknown): unknown {
  return failure instanceof Error ? `${failure.name}: ${failure.message}` : failure;
}

export interface InvitePosterDialogProps {
  // The invitation whose poster shows; null shows nothing.
  invite: WorkspaceInvite | null;
  space: CloudWorkspace;
  members: readonly WorkspaceMember[];
  onClose(): void;
}

export function InvitePosterDialog({ invite, space, members, onClose }: InvitePosterDialogProps) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const reportFailure = useFailureToast();
  const self = useCurrentUser();
  const open = invite !== null && (!invite.workspaceId || invite.workspaceId === space.id);
  const inviter = invite ? invitePosterInviter(invite, members, self) : null;
  const inviterName = inviterDisplayName(inviter, t("teamSkills.memberFallback"));
  const avatar = useAccountAvatar(inviter?.avatarUrl ?? null, inviter?.id ?? null);
  const inviterPicture = avatar.placeholder ? null : avatar.src;
  const texts = invite ? posterTexts(t, invite, space, inviterName) : null;
  const link = invitationLink(invite?.code ?? null, invite?.url);
  // The copied link is the invitation's address as the service sent it.
  const sharedLink = invitationAddress(invite?.url) && invite?.url ? invite.url : link;
  const textsKey = JSON.stringify(texts);
  const [canvas, setCanvas] = useState<HTMLCanvasElement | null>(null);
  const [state, setState] = useState<PosterState>("drawing");
  const [attempt, setAttempt] = useState(0);
  const [saving, setSaving] = useState(false);
  const [copying, setCopying] = useState(false);
  const spaceAvatarPath = space.avatarUrl;

  useEffect(() => {
    if (!open || !canvas || !texts) return;
    const run = { cancelled: false };
    const made: string[] = [];
    setState("drawing");
    drawInvitePoster(
      canvas,
      {
        texts,
        qrLink: link,
        fontsReady,
        spaceAvatar: async () => {
          if (!spaceAvatarPath) return null;
          const url = URL.createObjectURL(await fetchWorkspaceAvatar(spaceAvatarPath));
          if (run.cancelled) {
            URL.revokeObjectURL(url);
            return null;
          }
          made.push(url);
          return loadPicture(url);
        },
        inviterAvatar: async () => (inviterPicture ? loadPicture(inviterPicture) : null),
      },
      run,
    ).then(
      () => {
        if (!run.cancelled) setState("ready");
      },
      (error: unknown) => {
        if (!run.cancelled && !(error instanceof PosterCancelled)) setState("failed");
      },
    );
    return () => {
      run.cancelled = true;
      for (const url of made) URL.revokeObjectURL(url);
    };
    // The texts stand for the invitation, the inviter, the space and the language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, canvas, textsKey, link, spaceAvatarPath, inviterPicture, attempt]);

  // The poster's PNG bytes; refused unless it is drawn.
  const exportPng = () => {
    if (state !== "ready" || !canvas) return Promise.reject(new Error("poster-not-ready"));
    return posterPng(canvas);
  };

  const save = async () => {
    setSaving(true);
    try {
      const bytes = await exportPng();
      const name = posterFileName(space.name);
      if (isDesktop()) {
        const path = await saveDialog({ title: t("teamSkills.qrSave"), defaultPath: name, filters: [{ name: "PNG", extensions: ["png"] }] });
        if (!path) return;
        await saveExportedFile(path, bytes);
      } else {
        download(bytes, name);
      }
      showToast(t("teamSkills.qrSaved"), "success");
    } catch (error) {
      reportFailure(asRecord(error), "teamSkills.qrSaveFailed", "invite-poster-save");
    } finally {
      setSaving(false);
    }
  };

  const copyPicture = async () => {
    setCopying(true);
    try {
      await copyImage(await exportPng());
      showToast(t("teamSkills.qrImageCopied"), "success");
    } catch (error) {
      reportFailure(asRecord(error), "teamSkills.qrImageCopyFailed", "invite-poster-copy-image");
    } finally {
      setCopying(false);
    }
  };

  const copyCode = () => {
    if (!texts) return;
    copyTextToClipboard(inviteCodeShareText(t, inviterName, space.name, texts.code)).then(
      () => showToast(t("teamSkills.inviteCodeCopied"), "success"),
      (error: unknown) => reportFailure(asRecord(error), "teamSkills.inviteCodeCopyFailed", "invite-copy"),
    );
  };

  const copyLink = () => {
    copyTextToClipboard(inviteLinkShareText(t, sharedLink, space.name)).then(
      () => showToast(t("teamSkills.inviteLinkCopied"), "success"),
      (error: unknown) => reportFailure(asRecord(error), "teamSkills.inviteLinkCopyFailed", "invite-copy"),
    );
  };

  const ready = state === "ready";
  const manager = space.role === "owner" || space.role === "admin";
  return (
    <Dialog
      open={open}
      className="workspace-qr-dialog"
      title={t("teamSkills.invitePosterTitle")}
      onClose={onClose}
      actions={
        <>
          <Button variant="secondary" busy={saving} disabled={!ready} onClick={() => void save()}>
            {t("teamSkills.qrSave")}
          </Button>
          <Button variant="primary" busy={copying} disabled={!ready} onClick={() => void copyPicture()}>
            {t("teamSkills.qrCopyImage")}
          </Button>
        </>
      }
    >
      <div className="workspace-qr-dialog__poster" data-state={state} aria-busy={state === "drawing" || undefined}>
        <canvas ref={setCanvas} className="workspace-qr-dialog__canvas" aria-hidden="true" hidden={state === "failed"} />
        {state === "failed" && (
          <div className="workspace-qr-dialog__failed" role="alert">
            <p>{t("teamSkills.invitePosterFailed")}</p>
            <Button variant="secondary" size="small" onClick={() => setAttempt((n) => n + 1)}>
              {t("teamSkills.invitePosterRetry")}
            </Button>
          </div>
        )}
        {manager && state !== "failed" && (
          <>
            <Button
              variant="ghost"
              size="small"
              className="workspace-qr-dialog__copy workspace-qr-dialog__copy--code"
              aria-label={t("teamSkills.inviteCodeCopy")}
              title={t("teamSkills.inviteCodeCopy")}
              onClick={copyCode}
            >
              {t("teamSkills.copy")}
            </Button>
            <Button
              variant="ghost"
              size="small"
              className="workspace-qr-dialog__copy workspace-qr-dialog__copy--link"
              aria-label={t("teamSkills.inviteLinkCopy")}
              title={t("teamSkills.inviteLinkCopy")}
              disabled={link === ""}
              onClick={copyLink}
            >
              {t("teamSkills.copy")}
            </Button>
          </>
        )}
        {texts && (
          <div className="ui-visually-hidden workspace-qr-dialog__text">
            <p>
              {texts.inviteLine} {texts.spaceName}
            </p>
            <p>
              {texts.codeLabel} <span className="workspace-qr-dialog__code">{texts.code}</span>
            </p>
            <p>
              {texts.linkLabel} <span className="workspace-qr-dialog__link">{texts.link}</span>
            </p>
            <p>{texts.website}</p>
          </div>
        )}
      </div>
    </Dialog>
  );
}
