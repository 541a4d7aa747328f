import { useTranslation } from "../i18n";
import { Button } from "../ui/Button";
import { EmptyState } from "../ui/EmptyState";

export interface SpaceLoadFailureProps {
  // The failure's message, and whether it was that the service could not be
  // reached.
  message: string;
  unreachable: boolean;
  retryLabel: string;
  onRetry(): void;
}

// A space page's body when its skills could not be loaded and none are held
// from before: what happened and a retry, in place of the empty space.
export function SpaceLoadFailure({ message, unreachable, retryLabel, onRetry }: SpaceLoadFailureProps) {
  const { t } = useTranslation();
  return (
    <div className="space-load-failure" role="alert">
      <EmptyState
        title={unreachable ? t("spaceSkills.unreachableTitle") : t("spaceSkills.loadFailedTitle")}
        description={unreachable ? t("spaceSkills.unreachableDescription") : message}
        actions={<Button onClick={onRetry}>{retryLabel}</Button>}
      />
    </div>
  );
}

// Chinese and Japanese sentences follow one another without a space.
const spacer = (locale: string) => (locale === "zh-CN" || locale === "ja-JP" ? "" : " ");

// The notice above cards held from an earlier load when the latest one
// failed: the failure (that the service cannot be reached, when so), that
// the cards are the earlier ones, and a retry.
export function SpaceLoadNotice({
  message,
  unreachable = false,
  cached,
  retryLabel,
  onRetry,
}: {
  message: string;
  unreachable?: boolean;
  cached: boolean;
  retryLabel: string;
  onRetry(): void;
}) {
  const { t, locale } = useTranslation();
  return (
    <div className="personal-skills__notice" role="alert">
      <span>
        {unreachable ? t(cached ? "spaceSkills.unreachableSentence" : "spaceSkills.unreachableTitle") : message}
        {cached && `${spacer(locale)}${t("spaceSkills.showingCached")}`}
      </span>
      <Button size="small" variant="ghost" onClick={onRetry}>
        {retryLabel}
      </Button>
    </div>
  );
}
