#pragma once
// Names of the dataset fields that several windows read: one spelling each, so a renamed
// column is changed in one place.

#include <QString>

inline const QString kIdFile = QStringLiteral("id_File");
inline const QString kIdObj = QStringLiteral("id_Obj");
inline const QString kIdNS = QStringLiteral("id_NS");
inline const QString kObjName = QStringLiteral("ObjName");
inline const QString kOrigName = QStringLiteral("OrigName");
inline const QString kCalcName = QStringLiteral("CalcName");
inline const QString kDocSumm = QStringLiteral("DocSumm");
inline const QString kEmailFrom = QStringLiteral("EmailFrom");
inline const QString kFIO = QStringLiteral("FIO");
