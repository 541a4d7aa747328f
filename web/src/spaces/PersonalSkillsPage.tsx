import { requestSignIn } from "../account/AccountHost";
import { useCurrentUser } from "../account/authStore";
import { useTranslation } from "../i18n";
import { PageHeader } from "../chrome/PageHeader";
import { Button } from "../ui/Button";
import { EmptyState } from "../ui/EmptyState";

// The Personal Skills page: the signed-in account's personal cloud space.
// Signed out it offers the sign-in.
export default function PersonalSkillsPage() {
  const { t } = useTranslation();
  const user = useCurrentUser();
  if (user) {
    return (
      <section className="personal-skills-page">
        <PageHeader title={t("nav.personalSkills")} />
      </section>
    );
  }
  return (
    <section className="personal-skills-page">
      <PageHeader title={t("nav.personalSkills")} />
      <EmptyState
        title={t("personalSkills.loginTitle")}
        actions={
          <Button variant="primary" onClick={requestSignIn}>
            {t("authDialog.loginNow")}
          </Button>
        }
      />
    </section>
  );
}
