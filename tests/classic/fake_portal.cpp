// A stand-in for the XDG desktop portal's Settings interface, as published:
// Read(namespace, key) answers a variant holding the value's variant (the
// portal wraps it twice); org.freedesktop.appearance color-scheme is a
// uint32, 0 no preference, 1 prefer dark, 2 prefer light. Unknown keys answer
// org.freedesktop.portal.Error.NotFound.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <cstdio>

namespace beaconry::testing {

namespace {

class FakePortalSettings : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  explicit FakePortalSettings(uint scheme) : scheme_(scheme) {}

 public slots:
  QDBusVariant Read(const QString& name_space, const QString& key) {
    if (name_space != QStringLiteral("org.freedesktop.appearance") ||
        key != QStringLiteral("color-scheme")) {
      sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                     QStringLiteral("Requested setting not found"));
      return {};
    }
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme_))));
  }
  QDBusVariant ReadOne(const QString& name_space, const QString& key) {
    if (name_space != QStringLiteral("org.freedesktop.appearance") ||
        key != QStringLiteral("color-scheme")) {
      sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                     QStringLiteral("Requested setting not found"));
      return {};
    }
    return QDBusVariant(QVariant::fromValue(scheme_));
  }

 private:
  uint scheme_;
};

}  // namespace

int run_fake_portal(int argc, char** argv, uint scheme) {
  QCoreApplication app(argc, argv);
  FakePortalSettings settings(scheme);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                          QDBusConnection::ExportAllSlots) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::fprintf(stderr, "fake portal: could not register on the session bus\n");
    return 1;
  }
  return QCoreApplication::exec();
}

}  // namespace beaconry::testing

#include "fake_portal.moc"
