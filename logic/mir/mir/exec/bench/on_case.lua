-- ON CASE dispatch in a loop: by i mod 3, s = (s + i * k) mod 1000003 with
-- k 3, 5 or 7, for i = 1 .. 1000000.
function run()
  local s = 0
  for i = 1, 1000000 do
    local c = i % 3
    if c == 0 then
      s = (s + i * 3) % 1000003
    elseif c == 1 then
      s = (s + i * 5) % 1000003
    else
      s = (s + i * 7) % 1000003
    end
  end
  return s
end
if not BENCH then print(run()) end
