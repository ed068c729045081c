.PHONY: run test bench clean install package
run:
	bash scripts/run.sh
test:
	bash scripts/test.sh
bench:
	bash scripts/install-deps.sh && cmake --preset bench && cmake --build --preset bench -j $$(nproc)
clean:
	rm -rf build

# Installing: the release build, then its files under $(DESTDIR)$(PREFIX).
PREFIX ?= /usr/local
install:
	bash scripts/build-release.sh
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"
# The Debian package build/release/korvessa_<version>_<arch>.deb.
package:
	bash scripts/build-release.sh
	cd build/release && cpack -G DEB
