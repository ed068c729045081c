.PHONY: run test bench clean install uninstall package
# Builds (scripts/install-deps.sh --build) and starts the release program.
run:
	bash scripts/run.sh
# Everything the tests need (scripts/install-deps.sh --full), then every test.
test:
	bash scripts/test.sh
bench:
	bash scripts/install-deps.sh --full && cmake --preset bench && cmake --build --preset bench -j $$(nproc)
clean:
	rm -rf build

# Installing what `make package` (scripts/build-release.sh) built under
# $(DESTDIR)$(PREFIX): it copies only, and stops if nothing is built.
PREFIX ?= /usr/local
install:
	DESTDIR="$(DESTDIR)" bash scripts/install-built.sh "$(PREFIX)"
# Removing what `make install` put there, and the folders it made when empty.
uninstall:
	DESTDIR="$(DESTDIR)" bash scripts/uninstall-built.sh "$(PREFIX)"
# The Debian package build/release/korvessa_<version>_<arch>.deb.
package:
	bash scripts/build-release.sh
	cd build/release && cpack -G DEB
