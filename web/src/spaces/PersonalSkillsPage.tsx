import { useCloudUnavailableNotice } from "../account/cloudUnavailable";
import { useTranslation } from "../i18n";
import { PageHeader } from "../chrome/PageHeader";
import { Button } from "../ui/Button";
import { EmptyState } from "../ui/EmptyState";

// The Personal Skills page: the signed-in account's personal cloud space.
// Signed out (always, in this build) it offers the sign-in, which says that
// the cloud is not available here.
export default function PersonalSkillsPage() {
  const { t } = useTranslation();
  const signIn = useCloudUnavailableNotice();
  return (
    <section className="personal-skills-page">
      <PageHeader title={t("nav.personalSkills")} />
      <EmptyState
        title={t("personalSkills.loginTitle")}
        actions={
          <Button variant="primary" onClick={signIn}>
            {t("authDialog.loginNow")}
          </Button>
        }
      />
    </section>
  );
}
