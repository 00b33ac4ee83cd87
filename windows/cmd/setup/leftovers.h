// What an interrupted run of ours leaves behind, and the sweep that every
// run starts with: found by the product's own name patterns only, in the
// product's own folders.
#pragma once
#include <string>
#include <vector>

#include "fs.h"

namespace setup {

// The leftovers of replacements in an install folder, in the order they are
// removed: the ".new" files of an interrupted update, then the side names
// (".old", ".old-<digits>") that a replacement moved aside, the program's
// before the uninstaller's, each group in name order. Only these names are
// meant, whatever else the folder holds (not a user's "Rolva.exe.old
// notes.txt").
std::vector<std::string> folderLeftovers(const std::string& dir);

// True for the fresh names the link writer gives beside the link `link`
// (win::LinkTempName: the new link while it is written, the old one while
// it is set aside or kept for a run that may fail): link +
// ".<digits>-<digits>.tmp"; and for link + ".<digits>-<digits>.tmp.old",
// where earlier versions set the old link aside.
bool isLinkTempName(const std::string& name, const std::string& link);

// Removes what an interrupted run of ours left: in the install folder `dir`
// (when it is a real folder; empty: none, as for an uninstall, which removes
// them itself once its checks have passed) its leftovers (folderLeftovers);
// in the Start menu's programs folder and on the desktop the link writer's
// fresh names of the product's two links; in the temporary folder the
// moved-out uninstallers whose run has ended. Each removal is logged
// ("removed leftover %s"); what cannot be removed now (a copy that still
// runs) stays for a later run. Called under the run lock, after the
// confirmation. The entry `keep` (the running setup's own file) is left.
void sweepLeftovers(const std::string& dir, const FileIdentity& keep = {});

// The temporary folder's part of the sweep: the moved-out uninstallers of
// ended runs, and what the self-deletion records of ended runs name (the
// moved-out uninstaller beside or in its install folder, and that folder,
// by identity and only while empty).
void sweepSelfDeletions(const FileIdentity& keep = {});
// The same at the start of every run, whatever it goes on to do (also a run
// that finds nothing installed), when no other run holds the run lock.
void sweepEndedRuns();

}  // namespace setup
