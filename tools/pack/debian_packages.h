// Which Debian package installed a file, and where that package keeps its licence: bundles carry
// the copyright file of every package whose code they hold.
#pragma once

#include <map>
#include <string>
#include <vector>

// file -> the package that installed it (no architecture suffix), asked of dpkg-query. The
// files are looked up by the paths given and their real paths, under /usr and outside it
// (Debian's merged /usr lists some libraries under /lib). Files no package installed are
// absent from the result. Throws PackFailure when dpkg-query cannot be run.
std::map<std::string, std::string> debianPackagesOf(const std::vector<std::string>& files);

// /usr/share/doc/PACKAGE/copyright
std::string copyrightFileOf(const std::string& package);
