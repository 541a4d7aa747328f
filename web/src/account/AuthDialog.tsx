// The sign-in dialog: a six-digit code sent by SMS or e-mail, or GitHub's
// device flow. Both end in completeSignIn.

import { useCallback, useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from "react";

import { isDesktop } from "../bridge/core";
import { shellOpen } from "../bridge/framework";
import { sanitizeFailureMessage } from "../bridge/sanitize";
import {
  createVerificationSession,
  pollGithubDeviceSession,
  requestVerificationCode,
  startGithubDeviceFlow,
  type GithubDeviceFlow,
} from "../cloud/operations/auth";
import { PRODUCT_NAME, PRODUCT_SITE_URL } from "../config/app";
import { useTranslation, type TranslationKey } from "../i18n";
import { openExternalUrl } from "../shared/external";
import { Alert } from "../ui/Alert";
import { Button } from "../ui/Button";
import { cx } from "../ui/classNames";
import { Dialog } from "../ui/Dialog";
import { DropdownSelect } from "../ui/DropdownSelect";
import { Input } from "../ui/Field";
import { Segmented } from "../ui/Segmented";
import { useToast } from "../ui/Toast";
import { copyTextToClipboard } from "../shared/clipboard";
import { completeSignIn, type Session } from "../state/authStore";
import {
  DIAL_COUNTRIES,
  dialCountryName,
  codeInput,
  countryOfDial,
  defaultDialCode,
  emailSuggestions,
  isValidCode,
  isValidTarget,
  normalizeTarget,
  verificationUriAllowed,
  type Channel,
} from "./signInForm";
import "./authDialog.css";

export interface AuthDialogProps {
  open: boolean;
  onClose(): void;
  onAuthenticated?(): void;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Opens the page where the user approves the sign-in: the desktop's browser,
// or a new tab in a plain browser.
async function openVerificationPage(uri: string): Promise<void> {
  if (isDesktop()) await shellOpen(uri);
  else window.open(uri, "_blank", "noopener,noreferrer");
}

// "m:ss" of the time left until `deadline`, never below zero.
export function remainingText(deadline: number, now: number): string {
  const seconds = Math.max(0, Math.ceil((deadline - now) / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// The wait for GitHub's approval: a spinner and the time the code has left.
function GithubWaitProgress({ deadline }: { deadline: number }) {
  const { t } = useTranslation();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return (
    <p className="auth-github-dialog__progress" role="status">
      <span className="auth-github-dialog__spinner" aria-hidden="true" />
      {t("profile.githubWaitingProgress", { time: remainingText(deadline, now) })}
    </p>
  );
}

// The GitHub device flow until it completes, expires or is cancelled; the
// finished session, or null when cancelled. Polls never overlap: the next
// one is scheduled only after the previous answer.
export async function pollDeviceFlow(
  flow: GithubDeviceFlow,
  cancelled: () => boolean,
  deps: { now(): number; wait(ms: number): Promise<void>; poll(deviceCode: string): ReturnType<typeof pollGithubDeviceSession> } = {
    now: Date.now,
    wait: sleep,
    poll: pollGithubDeviceSession,
  },
): Promise<Session | null | "expired"> {
  const deadline = deps.now() + flow.expiresIn * 1000;
  let interval = Math.max(1, flow.interval);
  for (;;) {
    await deps.wait(interval * 1000);
    if (cancelled()) return null;
    if (deps.now() > deadline) return "expired";
    const answer = await deps.poll(flow.deviceCode);
    if (cancelled()) return null;
    if (answer.status === "complete" && answer.session) return answer.session as Session;
    if (answer.retryAfterSeconds !== undefined) interval = Math.max(1, answer.retryAfterSeconds);
  }
}

function useDefaultDial(): string {
  return useMemo(() => {
    let zone: string | undefined;
    try {
      zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    } catch {
      zone = undefined;
    }
    return defaultDialCode(navigator.language ?? "", zone);
  }, []);
}

function EmailInput({
  value,
  onChange,
  error,
  onBlur,
}: {
  value: string;
  onChange(value: string): void;
  error?: string;
  onBlur(): void;
}) {
  const { t } = useTranslation();
  const listId = useId();
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const suggestions = emailSuggestions(value);
  const shown = open && suggestions.length > 0;
  const take = (entry: string) => {
    onChange(entry);
    setOpen(false);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (suggestions.length === 0) return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      setActive((index) => (shown ? (index + step + suggestions.length) % suggestions.length : index));
      setOpen(true);
    } else if ((event.key === "Enter" || event.key === "Tab") && shown) {
      event.preventDefault();
      take(suggestions[Math.min(active, suggestions.length - 1)]);
    } else if (event.key === "Escape" && shown) {
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
    }
  };
  const typed = Array.from(value.trim()).length;
  return (
    <div className="auth-form__email">
      <Input
        label={t("profile.email")}
        labelHidden
        type="email"
        autoComplete="email"
        placeholder={t("authDialog.emailPlaceholder")}
        value={value}
        error={error}
        role="combobox"
        aria-expanded={shown}
        aria-controls={listId}
        aria-autocomplete="list"
        onChange={(event) => {
          onChange(event.target.value);
          setActive(0);
          setOpen(true);
        }}
        onFocus={() => setOpen(true)}
        onBlur={() => {
          setOpen(false);
          onBlur();
        }}
        onKeyDown={onKeyDown}
      />
      {shown && (
        <ul className="auth-form__suggestions" id={listId} role="listbox">
          {suggestions.map((entry, index) => (
            <li
              key={entry}
              role="option"
              aria-selected={index === active}
              className={cx("auth-form__suggestion", index === active && "auth-form__suggestion--active")}
              onPointerEnter={() => setActive(index)}
              onMouseDown={(event) => {
                event.preventDefault();
                take(entry);
              }}
            >
              <span className="auth-form__suggestion-typed">{Array.from(entry).slice(0, typed).join("")}</span>
              {Array.from(entry).slice(typed).join("")}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function AuthDialog({ open, onClose, onAuthenticated }: AuthDialogProps) {
  const { t, locale } = useTranslation();
  const { showToast } = useToast();
  const defaultDial = useDefaultDial();
  const [channel, setChannel] = useState<Channel>("phone");
  const [dial, setDial] = useState(defaultDial);
  const [target, setTarget] = useState("");
  const [code, setCode] = useState("");
  const [touched, setTouched] = useState({ target: false, code: false });
  const [countdown, setCountdown] = useState(0);
  const [developmentCode, setDevelopmentCode] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [verifying, setVerifying] = useState(false);
  const [github, setGithub] = useState<"idle" | "starting" | "waiting">("idle");
  const [userCode, setUserCode] = useState<string | null>(null);
  // The page the user approves on, when the wait ends (ms since the epoch),
  // and whether the browser could be opened on it (else the user opens the
  // link by hand).
  const [verification, setVerification] = useState<{ uri: string; deadline: number; opened: boolean } | null>(null);
  const flowRun = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      flowRun.current += 1;
    };
  }, []);

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((value) => Math.max(0, value - 1)), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);

  const normalized = normalizeTarget(channel, target, dial);
  const targetValid = isValidTarget(channel, normalized);
  const codeValid = isValidCode(code);
  const failure = (cause: unknown, fallback: TranslationKey) => sanitizeFailureMessage(cause, t(fallback), t);

  const switchChannel = (next: Channel) => {
    if (next === channel) return;
    setChannel(next);
    setTarget("");
    setCode("");
    setCountdown(0);
    setDevelopmentCode(null);
    setTouched({ target: false, code: false });
    setError(null);
  };

  const succeed = useCallback(() => {
    onClose();
    onAuthenticated?.();
  }, [onClose, onAuthenticated]);

  const sendCode = async () => {
    setTouched((value) => ({ ...value, target: true }));
    if (!targetValid) return;
    setError(null);
    setDevelopmentCode(null);
    setSending(true);
    try {
      const answer = await requestVerificationCode(channel, normalized);
      if (!mounted.current) return;
      setCountdown(Math.max(0, Math.floor(answer.retryAfterSeconds)));
      if (answer.developmentCode) {
        setDevelopmentCode(answer.developmentCode);
        setCode(codeInput(answer.developmentCode));
      }
    } catch (cause) {
      if (mounted.current) setError(failure(cause, "profile.sendCodeFailed"));
    } finally {
      if (mounted.current) setSending(false);
    }
  };

  const submit = async () => {
    setTouched({ target: true, code: true });
    if (!targetValid || !codeValid) return;
    setError(null);
    setVerifying(true);
    try {
      const session = await createVerificationSession(channel, normalized, code);
      await completeSignIn(session as Session);
      if (!mounted.current) return;
      setCode("");
      setDevelopmentCode(null);
      succeed();
    } catch (cause) {
      if (mounted.current) setError(failure(cause, "profile.codeLoginFailed"));
    } finally {
      if (mounted.current) setVerifying(false);
    }
  };

  const startGithub = async () => {
    setError(null);
    setGithub("starting");
    const run = ++flowRun.current;
    const cancelled = () => run !== flowRun.current;
    try {
      const flow = await startGithubDeviceFlow();
      if (cancelled()) return;
      // The address comes from the service: only a web page is opened.
      if (!verificationUriAllowed(flow.verificationUri)) throw new Error(t("profile.githubFailed"));
      // A browser that cannot be opened ends nothing: the wait shows the
      // link to open by hand, beside the code.
      const opened = await openVerificationPage(flow.verificationUri).then(
        () => true,
        () => false,
      );
      if (cancelled()) return;
      setVerification({ uri: flow.verificationUri, deadline: Date.now() + flow.expiresIn * 1000, opened });
      setUserCode(flow.userCode);
      setGithub("waiting");
      const outcome = await pollDeviceFlow(flow, cancelled);
      if (outcome === null || cancelled()) return;
      if (outcome === "expired") {
        setError(t("profile.githubExpired"));
        return;
      }
      await completeSignIn(outcome);
      if (mounted.current) succeed();
    } catch (cause) {
      if (!cancelled() && mounted.current) setError(failure(cause, "profile.githubFailed"));
    } finally {
      if (!cancelled() && mounted.current) {
        setGithub("idle");
        setUserCode(null);
        setVerification(null);
      }
    }
  };

  const cancelGithub = () => {
    flowRun.current += 1;
    setGithub("idle");
    setUserCode(null);
    setVerification(null);
  };

  const reopenVerification = () => {
    if (!verification) return;
    const uri = verification.uri;
    openVerificationPage(uri).then(
      () => setVerification((current) => (current?.uri === uri ? { ...current, opened: true } : current)),
      () => setVerification((current) => (current?.uri === uri ? { ...current, opened: false } : current)),
    );
  };

  // Both stay on screen, so a failed copy tells the user to copy by hand.
  const copyText = (text: string, flow: string) => {
    copyTextToClipboard(text).then(
      () => showToast(t("profile.githubCodeCopied"), "success"),
      () => showToast(t("skillImport.copyFailed"), "error", { telemetry: { flow } }),
    );
  };
  const copyUserCode = () => {
    if (userCode) copyText(userCode, "auth-github-copy-code");
  };

  const closeAll = () => {
    cancelGithub();
    onClose();
  };

  const targetError = touched.target && !targetValid ? t(channel === "email" ? "profile.invalidEmail" : "profile.invalidPhone") : undefined;
  const codeError = touched.code && !codeValid ? t("profile.invalidVerificationCode") : undefined;
  // Every country is listed; the selection keeps only the dial code, so the
  // selector shows the first country that has it (Canada shows as the US).
  const dialOptions = DIAL_COUNTRIES.map((country) => ({ value: country.code, label: `${dialCountryName(country, locale)} ${country.dial}` }));
  // The agreement line is put together from pieces: languages that part
  // words with spaces get one between them.
  const wordGap = locale === "zh-CN" || locale === "ja-JP" ? "" : " ";
  const chooseCountry = (code: string) => {
    const country = DIAL_COUNTRIES.find((entry) => entry.code === code);
    if (country) setDial(country.dial);
  };

  return (
    <>
      <Dialog open={open} onClose={closeAll} className="auth-dialog" title={t("profile.unifiedLoginTitle")}>
        <div className="auth-dialog__layout">
          <div className="auth-dialog__banner" aria-hidden="true">
            <div className="auth-dialog__banner-mark" />
            <div className="auth-dialog__banner-title">{PRODUCT_NAME}</div>
            <div className="auth-dialog__banner-text">{t("authDialog.bannerDescription")}</div>
          </div>
          <form
            className="auth-form"
            noValidate
            onSubmit={(event) => {
              event.preventDefault();
              void submit();
            }}
          >
            <Segmented
              label={t("profile.verificationMethod")}
              value={channel}
              options={[
                { value: "phone", label: t("authDialog.smsLogin") },
                { value: "email", label: t("authDialog.emailLogin") },
              ]}
              onChange={switchChannel}
            />
            {channel === "phone" ? (
              <div className="auth-form__phone">
                <DropdownSelect
                  label={t("authDialog.phoneDial")}
                  labelHidden
                  value={countryOfDial(dial)?.code ?? null}
                  options={dialOptions}
                  onChange={chooseCountry}
                  className="auth-form__dial"
                />
                <Input
                  label={t("profile.phone")}
                  labelHidden
                  type="tel"
                  autoComplete="tel"
                  placeholder={t("authDialog.phonePlaceholder")}
                  value={target}
                  error={targetError}
                  onChange={(event) => setTarget(event.target.value)}
                  onBlur={() => setTouched((value) => ({ ...value, target: true }))}
                />
              </div>
            ) : (
              <EmailInput
                value={target}
                onChange={setTarget}
                error={targetError}
                onBlur={() => setTouched((value) => ({ ...value, target: true }))}
              />
            )}
            <div className="auth-form__code-row">
              <Input
                label={t("profile.verificationCode")}
                labelHidden
                inputMode="numeric"
                autoComplete="one-time-code"
                placeholder={t("authDialog.codePlaceholder")}
                value={code}
                error={codeError}
                onChange={(event) => setCode(codeInput(event.target.value))}
                onBlur={() => setTouched((value) => ({ ...value, code: true }))}
              />
              <Button className="auth-form__send" busy={sending} disabled={countdown > 0} onClick={() => void sendCode()}>
                {countdown > 0 ? t("profile.resendCountdown", { seconds: countdown }) : t("profile.sendCode")}
              </Button>
            </div>
            {developmentCode && (
              <Alert variant="info" title={t("profile.developmentCodeTitle")}>
                {t("profile.developmentCodeDescription", { code: developmentCode })}
              </Alert>
            )}
            {error && (
              <Alert variant="error" title={t("profile.loginIncomplete")}>
                {error}
              </Alert>
            )}
            <Button type="submit" variant="primary" className="auth-form__submit" disabled={verifying}>
              {verifying ? t("profile.verifying") : t("authDialog.loginNow")}
            </Button>
            <div className="auth-form__divider">
              <span>{t("profile.or")}</span>
            </div>
            <Button
              className="auth-form__github"
              busy={github === "starting"}
              disabled={github !== "idle"}
              onClick={() => void startGithub()}
            >
              {t("authDialog.githubLogin")}
            </Button>
            <p className="auth-form__notice">{t("profile.autoRegistrationNotice")}</p>
            <p className="auth-form__agreement">
              {t("authDialog.agreementPrefix")}
              {wordGap}
              <button type="button" className="auth-form__link" onClick={() => void openExternalUrl(`${PRODUCT_SITE_URL}/terms`)}>
                {t("authDialog.terms")}
              </button>
              {wordGap}
              {t("authDialog.agreementJoiner")}
              {wordGap}
              <button type="button" className="auth-form__link" onClick={() => void openExternalUrl(`${PRODUCT_SITE_URL}/privacy`)}>
                {t("authDialog.privacy")}
              </button>
            </p>
          </form>
        </div>
      </Dialog>
      <Dialog
        open={open && github === "waiting" && userCode !== null}
        onClose={cancelGithub}
        className="auth-github-dialog"
        title={t("profile.githubWaitingTitle")}
        description={t(verification?.opened === false ? "profile.githubBrowserFailedDescription" : "profile.githubWaitingDescription")}
        actions={
          <>
            <Button variant="secondary" onClick={cancelGithub}>
              {t("profile.githubCancel")}
            </Button>
            <Button variant="primary" onClick={reopenVerification}>
              {t("profile.githubReopen")}
            </Button>
          </>
        }
      >
        <div
          className="auth-github-dialog__code"
          role="button"
          tabIndex={0}
          onClick={copyUserCode}
          onKeyDown={(event) => {
            if (event.key === "Enter" || event.key === " ") {
              event.preventDefault();
              copyUserCode();
            }
          }}
        >
          {userCode}
        </div>
        {verification && (
          <div className="auth-github-dialog__link">
            <span className="auth-github-dialog__uri">{verification.uri}</span>
            <Button size="small" onClick={() => copyText(verification.uri, "auth-github-copy-link")}>
              {t("profile.githubCopyLink")}
            </Button>
          </div>
        )}
        {verification && <GithubWaitProgress deadline={verification.deadline} />}
      </Dialog>
    </>
  );
}
