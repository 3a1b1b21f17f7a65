#pragma once
// The data module: the one shared store of the client for the whole run. It holds the
// server connection, the logged-in user, the shared datasets and the image list. It is
// created before any window; its start-up (settings, login) runs from the program entry
// through DataModuleCreate(), never from the constructor.
//
// Each concern has its own header, one base built on the other: services (DMServices.h),
// connection and session (DMSession.h), file transfer (DMTransfer.h), attribute buffer and
// recent-object list (DMBuffer.h), mail (DMMail.h). The data module owns their components
// and runs the start-up and the end.

#include "core/DMMail.h"

#include <QIcon>
#include <QList>
#include <QObject>

class TClientDataSet;

class TDM : public QObject, public TDMMail
{
    Q_OBJECT
public:
    explicit TDM(QObject *parent = nullptr);
    ~TDM() override; // runs DataModuleDestroy when it has not run yet

    // Start-up: ini file, registry, first-run settings, login. Exceptions are handed to
    // AppException; LoginFailed then stays true.
    void DataModuleCreate();
    // Frees the attachments and saves the settings (ini file and registry). Runs once.
    void DataModuleDestroy();

    // ---- components (children of the data module, made in this order) -----------------
    // rsCA (DMSession.h) first, then the datasets that use it:
    TClientDataSet *cdsNS = nullptr;       // dsNS: the user's businesses
    TClientDataSet *cdsDDD = nullptr;      // dsDDD: column naming rules of the business
    TClientDataSet *cdsFileList = nullptr; // dsFileList: the file presence check
    // then cdsFindCAByEmail (DMMail.h), mdOperBuff and mdClipBrd (DMBuffer.h).
    // The shared image list, 44 images at fixed indices; filled by the shell's image list
    // (core/uImageList) before the main window is built.
    QList<QIcon> ilImage;
    static constexpr int ImageCount = 44;

signals:
    // After RefreshBuffCount read a count (the archive search window's "Буфер" node).
    void BuffCountChanged(int count);

protected:
    void buffCountRead(int count) override;
    QObject *asObject() override;

private:
    // The ini file's and the registry's values of the connection and of the services.
    void readSettings();
    bool m_created = false;
    bool m_destroyed = false;
};

// The data module; the constructor sets it when it is still null, the destructor clears it.
extern TDM *DM;
// Global values kept beside the data module.
extern bool ShowSplash;
