.PHONY: run test bench clean
run:
	bash scripts/run.sh
test:
	bash scripts/test.sh
bench:
	bash scripts/install-deps.sh && cmake --preset bench && cmake --build --preset bench -j $$(nproc)
clean:
	rm -rf build
